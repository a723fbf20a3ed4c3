#pragma once

// Small empty error classes of residualpack's settings check and file steps. Each is
// raised and caught inside one step, which then prints one line and returns a
// status; they never leave that step.
namespace view_synthesis::residuals_subsep_options {

class NoEven {};     // odd picture size
class MixPosNeg {};  // depth ranges broken
class NoInfile {};   // an input file cannot be opened or rewound
class NoOutfile {};  // an output file cannot be created

}  // namespace view_synthesis::residuals_subsep_options

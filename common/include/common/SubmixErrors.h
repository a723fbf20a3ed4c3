#pragma once

// Small empty error classes of the settings check and the file steps. Each
// program raises and catches them inside one step, which then prints one line
// and returns a status; they never leave that step.
namespace view_synthesis {

namespace depth_submix_options {
class NoEven {};     // odd picture size
class MixPosNeg {};  // depth ranges broken
class NoInfile {};   // an input file cannot be opened or rewound
class NoOutfile {};  // an output file cannot be created
}  // namespace depth_submix_options

namespace residuals_subsep_options {
class NoEven {};
class MixPosNeg {};
class NoInfile {};
class NoOutfile {};
}  // namespace residuals_subsep_options

namespace view_subsep_options {
class NoEven {};
class MixPosNeg {};
class NoInfile {};
class NoOutfile {};
}  // namespace view_subsep_options

}  // namespace view_synthesis

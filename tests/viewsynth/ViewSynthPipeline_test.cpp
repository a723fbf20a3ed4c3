/*
 * Builds the view synthesis plugin from default settings and compares what it hands to the shared
 * run driver: the result of ProcessingInit for a picture size of zero, the banner, the error
 * prefix and the mode table.
 */
#include "viewsynth/ViewSynthPipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "common/RunDriver.h"

namespace {

using view_synthesis::RunValues;
using view_synthesis::viewsynth::CParameterEncResiduals;

TEST(ViewSynthPipeline, ProcessingInitFailsWithOneHundredFive) {
  CParameterEncResiduals settings;
  const view_synthesis::RunPlugin plugin = view_synthesis::viewsynth::MakeViewSynthPlugin(settings);
  RunValues values;
  values.modeCode = 7;
  values.views = 3;
  values.width = 0;  // no pictures can be made
  values.height = 0;
  EXPECT_EQ(plugin.pipeline->ProcessingInit(values), view_synthesis::kExitNoProcessing);
}

TEST(ViewSynthPipeline, PlugsTheDecoderIntoTheDriver) {
  CParameterEncResiduals settings;
  const view_synthesis::RunPlugin plugin = view_synthesis::viewsynth::MakeViewSynthPlugin(settings);
  EXPECT_EQ(plugin.banner, "QRJ Decoder, Version 4.4 - MPEG 3DV, June 2014 Palvo.");
  EXPECT_EQ(plugin.prefix, "QRJ: ERR: ");
  std::string names;
  // Flattening the rows to name=code/views lets one comparison pin order, codes and view counts;
  // QUARTER_L, with code 13 and 2 views, becomes "QUARTER_L=13/2".
  for (const auto& row : plugin.modes) names += row.name + "=" + std::to_string(row.code) + "/" + std::to_string(row.views) + " ";
  EXPECT_EQ(names, "QUARTER=3/2 QUARTER_L=13/2 QUARTER_STACK=4/3 HALF_QUARTER_STACK=6/3 QUARTER_ODD=7/3 "
                   "QUARTER_ODD_L=8/3 FULL_ODD_L=10/3 ");
}

}  // namespace

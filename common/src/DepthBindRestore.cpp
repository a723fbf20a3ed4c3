/*
 * Rebuilds up to two depth maps from the bands of one frame, by chained filter passes over
 * pictures that Init allocates once. Init must have returned true before Restore runs. With
 * upsampling, Restore sharpens the frame, converts it to 4:4:4, then per band upsamples the rows,
 * optionally a second time, and fills the odd columns into the map. Without it, the frame is only
 * converted into the first map.
 */
#include "common/DepthBindRestore.h"

namespace view_synthesis {

namespace {

constexpr bool kLumaOnly = false;

}  // namespace

bool DepthBindRestore::Init(const DepthBindLayout& layout, int frameHeight, int frameWidth, int height, int width) {
  m_layout = layout;
  // Every picture is dropped first, so a repeated Init with another layout leaves none of the
  // earlier ones behind.
  m_sharpened.reset();
  m_frame444.reset();
  for (int m = 0; m < 2; ++m) {
    m_bands[size_t(m)].reset();
    m_secondPass[size_t(m)].reset();
    m_maps[size_t(m)].reset();
  }
  if (!layout.upsample) {
    m_maps[0] = MakePicture(height, width, kYuv444, PictureStart::Unset);
    return m_maps[0] != nullptr;
  }
  m_sharpened = MakePicture(frameHeight, frameWidth, kYuv420, PictureStart::Unset);
  m_frame444 = MakePicture(frameHeight, frameWidth, kYuv444, PictureStart::Unset);
  if (!m_sharpened || !m_frame444) return false;
  // Band pictures hold H/2 rows when a second vertical pass doubles them.
  const int bandRows = layout.secondVerticalPass ? height / 2 : height;
  for (int m = 0; m < 2; ++m) {
    // An unused band keeps null pictures; Restore skips it by the same test and so never
    // dereferences them.
    if (layout.bands[size_t(m)] == kNoBand) continue;
    m_bands[size_t(m)] = MakePicture(bandRows, width, kYuv444, PictureStart::Unset);
    m_maps[size_t(m)] = MakePicture(height, width, kYuv444, PictureStart::Unset);
    if (!m_bands[size_t(m)] || !m_maps[size_t(m)]) return false;
    // With height 1080 the band picture has 540 rows, and this one takes the 1080 rows the second
    // pass makes of them.
    if (layout.secondVerticalPass) {
      m_secondPass[size_t(m)] = MakePicture(height, width, kYuv444, PictureStart::Unset);
      if (!m_secondPass[size_t(m)]) return false;
    }
  }
  return true;
}

void DepthBindRestore::AddPages(PageList& pages) {
  if (!m_layout.upsample) {
    pages.AddPicture(m_maps[0].get());
    return;
  }
  // The sharpening and the filters write luma; the 4:4:4 conversion every plane.
  pages.AddPicture(m_sharpened.get(), true);
  pages.AddPicture(m_frame444.get());
  for (auto* pictures : {&m_bands, &m_secondPass, &m_maps})
    for (auto& picture : *pictures) pages.AddPicture(picture.get(), true);
}

bool DepthBindRestore::Restore(const CIYuv& frame) {
  if (!m_layout.upsample) return m_maps[0]->ConvertTo444(frame);
  m_sharpened->SharpenDepthEdges(frame, kEdgeThreshold);
  if (!m_frame444->ConvertTo444(*m_sharpened)) return false;
  for (int m = 0; m < 2; ++m) {
    const int band = m_layout.bands[size_t(m)];
    if (band == kNoBand) continue;
    CIYuv& vertical = *m_bands[size_t(m)];
    if (band == kWholeFrame) {
      vertical.UpsampleRowsSpread(*m_frame444, kEdgeThreshold, kLumaOnly);
    } else {
      vertical.UpsampleBandSpread(*m_frame444, band, kEdgeThreshold, kLumaOnly);
    }
    // The column step reads the output of the last vertical pass that ran, which has the map's
    // height either way.
    const CIYuv* rows = &vertical;
    if (m_layout.secondVerticalPass) {
      m_secondPass[size_t(m)]->UpsampleRowsInPlace(vertical, kEdgeThreshold, kLumaOnly);
      rows = m_secondPass[size_t(m)].get();
    }
    m_maps[size_t(m)]->FillOddColumns(*rows, kEdgeThreshold, kLumaOnly);
  }
  return true;
}

}  // namespace view_synthesis

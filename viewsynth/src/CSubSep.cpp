/*
 * Turns the centre view, packed residuals and packed depth of one frame into the target pictures
 * of a mode. Init looks up the mode, makes the pictures and then builds either one
 * CViewInterpolation per target slot or a single EnhancedFrame. For each frame ReadFrame fills the
 * 4:2:0 pictures and m_record, and SynthesizeFrame unpacks and synthesizes whatever the last read
 * left there, so the two calls belong in that order. A null m_mode marks an object that is not set
 * up, and a non-null m_enhanced selects the enhanced path throughout.
 */
#include "viewsynth/CSubSep.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "common/CIYuvImage.h"
#include "common/dsp/Dsp.h"
#include "viewsynth/enhanced/EnhancedFrame.h"

namespace view_synthesis::viewsynth {

namespace {

// The record is a flat list of triples, so triple 4 takes elements 12, 13 and 14. With nine
// triples the index has to lie in 0 to 8.
CameraTriple tripleOf(const NftRecord& record, int triple) {
  return {record[size_t(3 * triple)], record[size_t(3 * triple + 1)], record[size_t(3 * triple + 2)]};
}

}  // namespace

CSubSep::CSubSep() = default;
CSubSep::~CSubSep() { Release(); }

// Can be called again with another setup, since it starts by releasing the earlier one. On every
// failure the object ends up released with m_mode null, so later calls report Failed and do not
// work on half a setup.
bool CSubSep::Init(const Setup& setup) {
  Release();
  m_mode = FindViewMode(setup.modeCode);
  // The mode may have been found while the size is bad, so the pointer is cleared explicitly.
  // Nothing else has been built yet and no Release is needed.
  if (!m_mode || setup.width <= 0 || setup.height <= 0) {
    m_mode = nullptr;
    return false;
  }
  // Has to precede the creation steps, which read the size and cameras from m_setup and not from
  // the argument.
  m_setup = setup;
  if (!xCreatePictures()) {
    Release();
    return false;
  }
  const bool built = setup.synthesis == SynthesisMethod::Enhanced ? createEnhanced() : createSynthesizers();
  if (!built) {
    Release();
    return false;
  }
  return true;
}

// From here on m_enhanced is non-null, which makes the frame code skip the medians and packed
// textures that only the reference synthesizers take. If its Init fails, the caller's Release
// resets it.
bool CSubSep::createEnhanced() {
  m_enhanced = std::make_unique<enhanced::EnhancedFrame>();
  return m_enhanced->Init(m_setup, *m_mode);
}

bool CSubSep::createSynthesizers() {
  const Setup& setup = m_setup;
  for (cv::Mat& smoothed : m_smoothedDepth) smoothed.create(setup.height, setup.width, CV_8UC1);
  // The synthesizers share nothing: they are set up side by side.
  std::atomic<bool> built{true};
  // Each iteration writes only the workspace and synthesizer of its own slot. The shared flag is
  // only ever set to false, so the order in which slots finish does not matter.
  tbb::parallel_for(0, SlotCount(*m_mode), [&](int slot) {
    const TargetRoles roles = RolesOf(m_mode->family, slot);
    // The depth ranges are indexed 0 for left, 1 for centre and 2 for right. A left target pairs
    // range 0 with range 1, a right target range 2 with range 1.
    const int sideRange = SideOfSlot(slot) == kLeftSide ? 0 : 2;
    auto synthesizer = std::make_unique<CViewInterpolation>();
    if (!synthesizer->InitSynthesizer(setup.width, setup.height, setup.perFrameValueMode,
                                      setup.nearDepth[size_t(sideRange)], setup.farDepth[size_t(sideRange)],
                                      setup.nearDepth[1], setup.farDepth[1], setup.cameras[size_t(roles.sideCamera)],
                                      setup.cameras[kCamera2], setup.cameras[size_t(roles.referenceCamera)],
                                      setup.cameras[size_t(TargetCameraOfSlot(slot))]) ||
        !m_workspaces[size_t(slot)].Allocate(setup.width, setup.height)) {
      // Ends this slot alone while the others run on. The slot's synthesizer stays null, and Init
      // releases everything once the loop has joined.
      built = false;
      return;
    }
    synthesizer->SetWorkspace(m_workspaces[size_t(slot)]);
    m_synthesizers[size_t(slot)] = std::move(synthesizer);
  });
  return built;
}

// A failed allocation does not stop the function, it only leaves ok false, and Init then releases
// what was made. Residual pictures exist only for sides the mode has a residual for, so a null
// m_residual means that the side has none.
bool CSubSep::xCreatePictures() {
  const ViewMode& mode = *m_mode;
  const int width = m_setup.width;
  const int height = m_setup.height;
  // Band pictures hold H/2 rows when a second vertical pass doubles them.
  const int bandRows = mode.secondVerticalPass ? height / 2 : height;
  bool ok = true;
  // The pictures start unset, so each has to be written in a frame before it is read. The flag
  // stays false after the first failure, even when later pictures succeed.
  auto make = [&](std::unique_ptr<CIYuv>& target, int rows, int cols, int format) {
    target = MakePicture(rows, cols, format, PictureStart::Unset);
    ok = ok && target;
  };
  // The frame pictures are filled by the reads.
  auto makeRead = [&](std::unique_ptr<CIYuv>& target, int rows, int cols) { make(target, rows, cols, kYuv420); };
  makeRead(m_viewFrame, height, width);
  // The reference view's upsampler is the copy filter without margins: the
  // 4:4:4 view is the reference texture as it stands, so it is converted there.
  make(m_referenceTexture, height, width, kYuv444);

  makeRead(m_residualFrame, ExtentOf(mode.residualFrameRows, height), ExtentOf(mode.residualFrameCols, width));
  // This is half the picture width in every mode, whatever the width of the file's frame: for W =
  // 1920 it is 960 columns, also when the frame read is 1920 wide and only its left half counts.
  make(m_residualReduced, ExtentOf(mode.residualReducedRows, height), width / 2, kYuv444);
  for (int side = 0; side < 2; ++side) {
    if (mode.residualBand[side] == kNoPicture) continue;
    make(m_residual[size_t(side)], height, width, kYuv444);
    make(m_residualBand[size_t(side)], bandRows, width, kYuv444);
    if (mode.secondVerticalPass) make(m_residualRows[size_t(side)], height, width, kYuv444);
  }

  const int depthRows = ExtentOf(mode.depthFrameRows, height);
  const int depthCols = ExtentOf(mode.depthFrameCols, width);
  makeRead(m_depthFrame, depthRows, depthCols);
  const DepthBindLayout layout{mode.depthRestore == DepthRestore::Upsample,
                               {mode.depthBand[0], mode.depthBand[1]},
                               mode.secondVerticalPass};
  // After an earlier failure the short circuit skips this setup, which is harmless because Init
  // releases everything anyway.
  ok = ok && m_depthRestore.Init(layout, depthRows, depthCols, height, width);

  for (int slot = 0; slot < SlotCount(mode); ++slot) make(m_outputs[size_t(slot)], height, width, kYuv420);
  return ok;
}

// Collects the memory the frames work in, for whichever path was built. Some pictures are null,
// such as m_residualRows without a second vertical pass, so AddPicture has to accept null.
void CSubSep::AddWorkPages(PageList& pages) {
  if (!m_mode) return;
  for (CIYuv* picture : {m_viewFrame.get(), m_referenceTexture.get(), m_residualFrame.get(),
                         m_residualReduced.get(), m_depthFrame.get()})
    pages.AddPicture(picture);
  for (auto* pictures : {&m_residual, &m_residualBand, &m_residualRows})
    for (auto& picture : *pictures) pages.AddPicture(picture.get());
  for (auto& picture : m_outputs) pages.AddPicture(picture.get());
  m_depthRestore.AddPages(pages);
  // What follows belongs to the reference synthesizers and is not created on the enhanced path.
  if (m_enhanced) return;
  for (cv::Mat& smoothed : m_smoothedDepth) pages.AddMat(smoothed);
  const int width = m_setup.width, height = m_setup.height;
  // A texture that finds no memory here is packed (or not) by the frame as before.
  for (PackedTexture* packed : {&m_packedTexture, &m_packedResidual[0], &m_packedResidual[1]}) {
    // The pointer difference gives the side, 0 or 1, and is meaningful only inside
    // m_packedResidual, so the texture has to be ruled out first. A side without a residual
    // picture needs no packed copy.
    if (packed != &m_packedTexture && !m_residual[size_t(packed - &m_packedResidual[0])]) continue;
    if (packed->Reserve(width, height)) pages.Add(packed->Storage(), packed->StorageBytes());
  }
  for (int slot = 0; slot < SlotCount(*m_mode); ++slot) {
    SynthesisWorkspace& work = m_workspaces[size_t(slot)];
    for (cv::Mat* image : {&work.targetDepth, &work.depthHoles, &work.widenedHoles, &work.viewColour})
      pages.AddMat(*image);
    if (m_synthesizers[size_t(slot)]) m_synthesizers[size_t(slot)]->AddWarperPages(pages);
  }
}

// The synthesizers go first because they were handed the workspaces and pictures released after
// them. Repeated calls do no harm: Init, its failure paths and the destructor all come through
// here.
void CSubSep::Release() {
  m_enhanced.reset();
  for (auto& s : m_synthesizers) s.reset();
  for (SynthesisWorkspace& workspace : m_workspaces) workspace = SynthesisWorkspace();
  for (cv::Mat& smoothed : m_smoothedDepth) smoothed.release();
  for (auto& p : m_outputs) p.reset();
  for (auto* pictures : {&m_residual, &m_residualBand, &m_residualRows})
    for (auto& p : *pictures) p.reset();
  for (auto* p : {&m_viewFrame, &m_referenceTexture, &m_residualFrame, &m_residualReduced, &m_depthFrame})
    p->reset();
  m_depthRestore = DepthBindRestore();
  m_mode = nullptr;
}

// In an odd mode side 1 gives 0, otherwise a side gives itself. Comparing the result with the side
// therefore tells whether the side has its own map, which keeps the median from being computed
// twice.
int CSubSep::xMapOfSide(int side) const {
  // Sides without a map of their own (odd modes) use the one centre map.
  return m_depthRestore.Map(side) ? side : 0;
}

// Dereferences the map directly, so it needs a successful Init, and the reference is good only
// until the next Init or Release.
const CIYuv& CSubSep::GetDepthMap(int side) const { return *m_depthRestore.Map(xMapOfSide(side)); }

// Each side's residual grows in steps: rows first, a second row pass where the mode stores
// quarter-height bands, then the odd columns. With H = 1080 such a band goes from 270 rows to 540
// and then to 1080.
void CSubSep::xUnpackResiduals() {
  const ViewMode& mode = *m_mode;
  switch (mode.residualRead) {
    case ResidualRead::Whole: m_residualReduced->ConvertTo444(*m_residualFrame); break;
    case ResidualRead::UpperRows: m_residualReduced->ConvertTo444FromTop(*m_residualFrame, true); break;
    case ResidualRead::LeftColumns: m_residualReduced->ConvertTo444FromTop(*m_residualFrame, false); break;
  }
  // Both sides only read m_residualReduced and write their own pictures, so they can run together
  // once the conversion above is complete.
  tbb::parallel_for(0, 2, [&](int side) {
    const int band = mode.residualBand[side];
    if (band == kNoPicture) return;
    CIYuv& vertical = *m_residualBand[size_t(side)];
    // A picture holding a single residual is enlarged whole. Otherwise the band value selects
    // which part of the stacked picture belongs to this side.
    if (band == kWholePicture) {
      vertical.UpsampleRowsSpreadAvg(*m_residualReduced);
    } else {
      vertical.UpsampleBandSpreadAvg(*m_residualReduced, band);
    }
    const CIYuv* rows = &vertical;
    if (mode.secondVerticalPass) {
      m_residualRows[size_t(side)]->UpsampleRowsInPlaceAvg(vertical);
      rows = m_residualRows[size_t(side)].get();
    }
    CIYuv& residual = *m_residual[size_t(side)];
    // The row passes work on pictures already W wide, made from one W/2 wide, so the columns in
    // between still need values. This has to come last, on whichever picture holds the full H
    // rows.
    residual.FillOddColumnsAvg(*rows);
    // Without memory for the packed copy the warps read the planes.
    m_residualPacked[size_t(side)] = !m_enhanced && m_packedResidual[size_t(side)].Pack(
        {residual.Rows(0), residual.Rows(1), residual.Rows(2)}, residual.GetWidth(), residual.GetHeight());
  });
}

bool CSubSep::xUnpackDepth() { return m_depthRestore.Restore(*m_depthFrame); }

// The frame number positions the three picture reads, but ReadNftRecord gets none and takes the
// next record in the file. With an NFT file the frames therefore have to be requested in sequence,
// one call per record.
FrameStatus CSubSep::ReadFrame(FILE* viewFile, FILE* residualFile, FILE* depthFile, uint32_t frame,
                               FILE* nftFile) {
  if (!m_mode) return FrameStatus::Failed;
  // Every reader reports its own short frame; no target is made from a
  // partial or stale picture.
  const bool viewRead = m_viewFrame->ReadOneFrame(viewFile, frame);
  const bool residualRead = m_residualFrame->ReadOneFrame(residualFile, frame);
  const bool depthRead = m_depthFrame->ReadOneFrame(depthFile, frame);
  if (!viewRead || !residualRead || !depthRead) return FrameStatus::EndOfData;

  // Clears the previous frame's values, so a run without an NFT file works with a
  // value-initialised record.
  m_record = NftRecord{};
  if (nftFile) {
    // A token that is not a number is kept in m_refusedToken, so the caller can name it when
    // BadNftValue comes back. Running out of records counts as the end of the data, just like a
    // short picture.
    const NumberRead read = ReadNftRecord(nftFile, m_record, &m_refusedToken);
    if (read == NumberRead::EndOfFile) return FrameStatus::EndOfData;
    if (read == NumberRead::NotANumber) return FrameStatus::BadNftValue;
    if (read == NumberRead::ReadError) return FrameStatus::Failed;
  }
  return FrameStatus::Done;
}

// On the reference path made is called from worker threads, possibly several at once and in any
// slot order, so it has to be thread-safe. On the enhanced path it runs in slot order after all
// targets are finished.
FrameStatus CSubSep::SynthesizeFrame(std::string& console, const std::function<void(int slot)>& made) {
  if (!m_mode) return FrameStatus::Failed;
  // TBB rethrows an exception from a task in the thread that waits for it, so this block also
  // covers the parallel work, including OpenCV and allocation errors and anything derived from
  // std::exception that made throws.
  try {
    std::atomic<bool> unpacked{true};
    // The three branches fill separate pictures and can overlap freely. The synthesis needs all of
    // them, so the flag is checked only after they have joined.
    tbb::parallel_invoke(
        [&] {
          if (!m_referenceTexture->ConvertTo444(*m_viewFrame)) {
            unpacked = false;
            return;
          }
          // The targets share the packed texture; without memory the warps pack their own.
          const CIYuv& texture = *m_referenceTexture;
          m_packed = !m_enhanced && m_packedTexture.Pack({texture.Rows(0), texture.Rows(1), texture.Rows(2)},
                                                         texture.GetWidth(), texture.GetHeight());
        },
        [&] { xUnpackResiduals(); },
        [&] {
          if (!xUnpackDepth()) {
            unpacked = false;
            return;
          }
          // The targets of a side share its depth map and so its 5 x 5 median.
          if (m_enhanced) return;
          tbb::parallel_for(0, 2, [&](int side) {
            // In the odd modes side 1 shares map 0, and its targets are given the smoothed picture
            // of side 0 below.
            if (xMapOfSide(side) != side) return;
            const CIYuv& depth = GetDepthMap(side);
            cv::Mat& smoothed = m_smoothedDepth[size_t(side)];
            std::vector<uint8_t*> rows(size_t(smoothed.rows));
            for (int y = 0; y < smoothed.rows; ++y) rows[size_t(y)] = smoothed.ptr<uint8_t>(y);
            dsp::Median5x5(depth.Rows(0), rows.data(), depth.GetWidth(), depth.GetHeight());
          });
        });
    if (!unpacked) return FrameStatus::Failed;
    if (m_enhanced) {
      xSynthesizeEnhanced(console, made);
      return FrameStatus::Done;
    }

    const NftRecord& record = m_record;
    const int slots = SlotCount(*m_mode);
    // Inputs and camera values are set for every slot before any target runs. They are set again
    // each frame, because the record changes and the packed copies may be unavailable, in which
    // case null is passed.
    for (int slot = 0; slot < slots; ++slot) {
      const TargetRoles roles = RolesOf(m_mode->family, slot);
      const int side = SideOfSlot(slot);
      CViewInterpolation& synthesizer = *m_synthesizers[size_t(slot)];
      synthesizer.SetInputs(m_referenceTexture.get(), m_residual[size_t(side)].get(), &GetDepthMap(side),
                            roles.sideDirection, &m_smoothedDepth[size_t(xMapOfSide(side))],
                            m_packed ? &m_packedTexture : nullptr,
                            m_residualPacked[size_t(side)] ? &m_packedResidual[size_t(side)] : nullptr);
      synthesizer.SetCameraValues(tripleOf(record, roles.sideTriple), tripleOf(record, kCentreTriple),
                                  tripleOf(record, roles.referenceTriple));
    }
    // Each target writes its marks apart; they are joined in target order.
    std::array<std::string, kTargetSlots> marks;
    tbb::parallel_for(0, slots, [&](int slot) {
      m_synthesizers[size_t(slot)]->Synthesize(*m_outputs[size_t(slot)], tripleOf(record, OwnTripleOfSlot(slot)),
                                               &marks[size_t(slot)]);
      if (made) made(slot);
    });
    // Reached only when every target succeeded, so a frame that throws on this path adds nothing
    // to console.
    for (const std::string& mark : marks) console += mark;
    return FrameStatus::Done;
  } catch (const std::exception&) {
    return FrameStatus::Failed;
  }
}

void CSubSep::xSynthesizeEnhanced(std::string& console, const std::function<void(int slot)>& made) {
  enhanced::FrameInputs inputs;
  inputs.texture = m_referenceTexture.get();
  inputs.depthFrame = m_depthFrame.get();
  for (int side = 0; side < 2; ++side) {
    // The map is passed as it is, null for a side without one, and not through GetDepthMap, so the
    // enhanced synthesis can tell a side's own map from the shared one.
    inputs.depthMaps[size_t(side)] = m_depthRestore.Map(side);
    inputs.residuals[size_t(side)] = m_residual[size_t(side)].get();
  }
  inputs.record = &m_record;
  std::array<CIYuv*, kTargetSlots> outputs{};
  // Slots the mode does not use have no picture and are passed as null, as slots 4 to 7 are in a
  // two-view mode.
  for (size_t slot = 0; slot < outputs.size(); ++slot) outputs[slot] = m_outputs[slot].get();
  m_enhanced->Synthesize(inputs, outputs, console);
  if (made)
    for (int slot = 0; slot < SlotCount(*m_mode); ++slot) made(slot);
}

}  // namespace view_synthesis::viewsynth

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <shared_mutex>
#include <vector>

// The outputs of a run, frame after frame. A frame's bytes may go out as soon
// as the frame is made, from any thread and in any order (WriteAhead), while
// the frames are completed in frame order (Complete): whatever happens, every
// output ends up as writes in frame order, one output after another, would
// leave it (WriteOutputBytes on each in turn, the turn ending at the first
// failed write).
namespace view_synthesis {

class FrameOutputs {
 public:
  FrameOutputs() = default;
  FrameOutputs(const FrameOutputs&) = delete;
  FrameOutputs& operator=(const FrameOutputs&) = delete;

  // The run's outputs in their order, each with its frame size, before the
  // first frame: their positions now are where the run's first frame goes.
  // Null files take no part (Complete fails at them). Frames are made in up
  // to `contexts` processing contexts at once (0 ... contexts - 1).
  void Start(const std::vector<FILE*>& files, const std::vector<size_t>& frameBytes, int contexts);

  // In frame order, as a frame is read: the context makes frame `frame`
  // (the run's frame count before it, from 0) next.
  void BeginFrame(int context, uint32_t frame);

  // Writes output `output`'s bytes of the context's frame in place, if it can:
  // only a regular file whose earlier content nothing can bring back (none
  // past the run's frames, or cut by the run's first write) takes them, at
  // the frame's offset, and only until a write has failed. Any thread, any
  // order, once per output and frame; else Complete writes the bytes.
  void WriteAhead(int context, size_t output, const void* bytes);

  // Completes the context's frame, in frame order: writes the outputs whose
  // bytes did not go out ahead, in order. A failed write ends the turn: the
  // outputs before it hold the frame, it and the later ones what they held
  // before the frame (what the failed write managed is cut away, as the run's
  // cut to whole frames would), and no frame goes out ahead any more. A write
  // that fails where frames went out ahead (the room they took may be the
  // cause) is tried again once they are cut away. Returns the number of
  // outputs before the first failure (all of them when none failed).
  size_t Complete(int context, const std::vector<const void*>& bytes);

  // Cuts every output back to the frames completed, so that frames written
  // ahead of a failure or of the end of the run leave nothing behind. Called
  // once no frame is being written (at release); no frame goes out ahead after it.
  void CutToCompleted();

 private:
  struct Output {
    FILE* file = nullptr;
    size_t frameBytes = 0;
    // Written in place from frame `anchorFrame` on, frame f at
    // anchorOffset + (f - anchorFrame) x frameBytes.
    std::atomic<bool> inPlace{false};
    uint32_t anchorFrame = 0;
    int64_t anchorOffset = 0;
    uint32_t completed = 0;  // frames completed for this output
  };
  int64_t offsetOf(const Output& output, uint32_t frame) const;
  bool writeInTurn(Output& output, uint32_t frame, const void* bytes);
  void cutTo(Output& output, uint32_t frames);
  // No frame goes out ahead any more; the outputs before `failed` are cut
  // back to the end of `frame`, the others to its start.
  void stopAhead(uint32_t frame, size_t failed);

  std::unique_ptr<Output[]> m_outputs;
  size_t m_count = 0;
  // Per context: its frame, and which outputs took its bytes ahead.
  std::vector<uint32_t> m_frameOf;
  std::vector<std::vector<uint8_t>> m_aheadOf;
  // Writes ahead hold it shared; cutting frames away holds it alone.
  std::shared_mutex m_cutting;
  std::atomic<bool> m_ahead{true};
};

}  // namespace view_synthesis

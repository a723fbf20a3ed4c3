// The forward warp of a depth picture: each source row is mapped by the
// row mapping of the dsp tables, then written in scan order by a row writer
// of the warp's write and gap rules.
#include <cstring>

#include "common/CameraPairWarper.h"
#include "common/Check.h"
#include "common/dsp/Baseline.h"
#include "common/dsp/Dsp.h"

namespace view_synthesis {

namespace {

using dsp::kDropped;
using dsp::kOutsideRows;

// How a sample that lands inside the picture is written.
enum class SampleWrite {
  Always,          // the later sample in scan order wins
  WhereZero,       // only while the position is still 0, writing the transported mask sample
  WhereNotSmaller, // only when the sample is >= the one already there
};

// Which columns between the previous target column and u take the sample.
enum class GapRange {
  None,
  FromPrevious,     // left to right [prev, u), right to left [u, prev]
  StrictlyBetween,  // (prev, u) or (u, prev)
};

struct WarpJob {
  const uint8_t* const* source;
  const uint8_t* const* transported;  // mask samples written by SampleWrite::WhereZero
  uint8_t** warped;
  uint8_t** coverage;
  const dsp::HomographyTable* table;
  dsp::MappingKernels::ForwardRow forwardRow;
  int* columns;  // per-row scratch of width entries: target column of each source column
  int* rows;     // target row, or kOutsideRows / kDropped
  int width;
  int height;
};

// Maps row y: fills columns[x] and rows[x] for every x.
inline void mapRow(const WarpJob& job, int y) {
  job.forwardRow(*job.table, job.source[y], 0, job.width, y, job.height, job.columns, job.rows);
}

// The gap from prev toward u on one target row, taken when prev and u are more
// than one column apart in scan direction. The walk stops at the first column
// outside the picture; as a range that is [first, last] clipped on the far side.
template <bool kLeftToRight, GapRange kGap, bool kGapOverwrites>
void fillGap(uint8_t* warpedRow, uint8_t* coverageRow, long long prev, long long u, int width, uint8_t d) {
  long long first = 0, last = -1;  // empty unless a gap is walked
  if (kLeftToRight) {
    const long long start = kGap == GapRange::FromPrevious ? prev : prev + 1;
    if (start >= 0) {
      first = start;
      last = u - 1 < width - 1 ? u - 1 : width - 1;
    }
  } else {
    const long long start = kGap == GapRange::FromPrevious ? prev : prev - 1;
    const long long end = kGap == GapRange::FromPrevious ? u : u + 1;
    if (start < width) {
      last = start;
      first = end > 0 ? end : 0;
    }
  }
  for (long long k = first; k <= last; ++k) {
    if (kGapOverwrites || coverageRow[k] != CameraPairWarper::kWritten) {
      warpedRow[k] = d;
      coverageRow[k] = CameraPairWarper::kWritten;
    }
  }
}

// The write pass over one source row, in scan order. prev is the previous
// target column in scan order, carried from row to row.
template <bool kLeftToRight, SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
class RowWriter {
 public:
  RowWriter(const WarpJob& job, int y)
      : m_columns(job.columns),
        m_rows(job.rows),
        m_warped(job.warped),
        m_coverage(job.coverage),
        m_source(job.source[y]),
        m_transported(kWrite == SampleWrite::WhereZero ? job.transported[y] : nullptr),
        m_width(job.width) {}

  // The sample of column x.
  void Sample(int x, long long& prev) const {
    const int v = m_rows[x];
    const int u = m_columns[x];
    if (v < 0) {
      if (v == kOutsideRows) prev = u;
      return;  // dropped: nothing written, no gap, prev unchanged
    }
    const uint8_t d = m_source[x];
    uint8_t* warpedRow = m_warped[v];
    uint8_t* coverageRow = m_coverage[v];
    if (unsigned(u) < unsigned(m_width)) {
      if (kWrite == SampleWrite::Always) {
        warpedRow[u] = d;
        coverageRow[u] = CameraPairWarper::kWritten;
      } else if (kWrite == SampleWrite::WhereZero) {
        if (warpedRow[u] == 0) {
          warpedRow[u] = m_transported[x];
          coverageRow[u] = CameraPairWarper::kWritten;
        }
      } else if (d >= warpedRow[u]) {
        warpedRow[u] = d;
        coverageRow[u] = CameraPairWarper::kWritten;
      }
    }
    if (kGap != GapRange::None && __builtin_expect(kLeftToRight ? prev + 1 < u : prev - 1 > u, 0))
      fillGap<kLeftToRight, kGap, kGapOverwrites>(warpedRow, coverageRow, prev, u, m_width, d);
    prev = u;
  }

  // Columns x ... x + 7, in scan order: eight at once as Quad says, or two quads.
  void Octet(int x, long long& prev) const {
    if (kWrite != SampleWrite::WhereZero && consecutive(x, 8)) {
      writeRun<8>(x, prev);
      return;
    }
    Quad(kLeftToRight ? x : x + 4, prev);
    Quad(kLeftToRight ? x + 4 : x, prev);
  }

  // Columns x ... x + 3, in scan order. When all four land on one row inside
  // the picture at consecutive target columns u0 ... u0 + 3, their writes hit
  // four distinct positions that no gap of the four touches (only the first
  // sample in scan order can open a gap, and it lies beyond the four), so
  // the four are written at once, then that gap, as the samples one by one
  // would write them.
  void Quad(int x, long long& prev) const {
    if (kWrite != SampleWrite::WhereZero && consecutive(x, 4)) {
      writeRun<4>(x, prev);
      return;
    }
    for (int k = 0; k < 4; ++k) Sample(kLeftToRight ? x + k : x + 3 - k, prev);
  }

 private:
  // Whether the count (4 or 8) samples from column x land on one row inside
  // the picture at consecutive target columns.
  bool consecutive(int x, int count) const {
    const int v0 = m_rows[x];
    const int u0 = m_columns[x];
    if (v0 < 0 || unsigned(u0) > unsigned(m_width - count)) return false;
    return count == 8 ? dsp::OneRowConsecutive<8>(m_rows + x, m_columns + x)
                      : dsp::OneRowConsecutive<4>(m_rows + x, m_columns + x);
  }

  // The write of kCount consecutive samples (see Quad) from column x.
  template <int kCount>
  void writeRun(int x, long long& prev) const {
    const int v0 = m_rows[x];
    const int u0 = m_columns[x];
    uint8_t* warpedRow = m_warped[v0];
    uint8_t* coverageRow = m_coverage[v0];
    if (kWrite == SampleWrite::Always) {
      std::memcpy(warpedRow + u0, m_source + x, kCount);
      std::memset(coverageRow + u0, CameraPairWarper::kWritten, kCount);
    } else {
      dsp::WriteNotSmaller<kCount>(m_source + x, warpedRow + u0, coverageRow + u0);
    }
    if (kGap != GapRange::None) {
      const long long first = kLeftToRight ? u0 : u0 + kCount - 1;
      if (__builtin_expect(kLeftToRight ? prev + 1 < first : prev - 1 > first, 0))
        fillGap<kLeftToRight, kGap, kGapOverwrites>(warpedRow, coverageRow, prev, first, m_width,
                                                    m_source[kLeftToRight ? x : x + kCount - 1]);
    }
    prev = kLeftToRight ? u0 + kCount - 1 : u0;
  }

  const int* m_columns;
  const int* m_rows;
  uint8_t* const* m_warped;
  uint8_t* const* m_coverage;
  const uint8_t* m_source;
  const uint8_t* m_transported;
  int m_width;
};

template <bool kLeftToRight, SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
void warpPicture(const WarpJob& job) {
  const int width = job.width;
  const int height = job.height;
  // Columns 0 ... octets - 1 go eight at a time, then one quad, then one by one.
  const int octets = width / 8 * 8;
  const int quads = width / 4 * 4;
  // The previous target column carries over from one row to the next.
  long long prev = kLeftToRight ? -1 : width;
  for (int y = 0; y < height; ++y) {
    mapRow(job, y);
    const RowWriter<kLeftToRight, kWrite, kGap, kGapOverwrites> writer(job, y);
    if (kLeftToRight) {
      for (int x = 0; x < octets; x += 8) writer.Octet(x, prev);
      if (quads > octets) writer.Quad(octets, prev);
      for (int x = quads; x < width; ++x) writer.Sample(x, prev);
    } else {
      for (int x = width - 1; x >= quads; --x) writer.Sample(x, prev);
      if (quads > octets) writer.Quad(octets, prev);
      for (int x = octets - 8; x >= 0; x -= 8) writer.Octet(x, prev);
    }
  }
}

using WarpFunction = void (*)(const WarpJob&);

// The two scan-direction instances of a write rule and gap rule.
struct RuleFunctions {
  WarpRule rule;
  WarpFunction leftToRight;
  WarpFunction rightToLeft;
};

template <SampleWrite kWrite, GapRange kGap, bool kGapOverwrites>
constexpr RuleFunctions instancesOf(WarpRule rule) {
  return {rule, &warpPicture<true, kWrite, kGap, kGapOverwrites>, &warpPicture<false, kWrite, kGap, kGapOverwrites>};
}

constexpr RuleFunctions kRuleFunctions[] = {
    instancesOf<SampleWrite::Always, GapRange::FromPrevious, false>(WarpRule::LastWinsFillUnwritten),
    instancesOf<SampleWrite::WhereZero, GapRange::None, false>(WarpRule::WhereZeroNoFill),
    instancesOf<SampleWrite::WhereNotSmaller, GapRange::StrictlyBetween, true>(WarpRule::NotSmallerFillBetween),
};

const RuleFunctions& functionsOf(WarpRule rule) {
  for (const RuleFunctions& r : kRuleFunctions)
    if (r.rule == rule) return r;
  CheckFailed("CameraPairWarper", "unknown warp rule");
}

}  // namespace

bool CameraPairWarper::xForwardWarpDepth(const uint8_t* const* sourceRows, ScanDirection direction,
                                         WarpRule rule) {
  if (sourceRows == nullptr) return false;
  if (m_width == 0) return true;
  // Without a kept coverage the hole mask holds it during the warp.
  CIYuv& coverage = m_coverageKept || rule == WarpRule::WhereZeroNoFill ? *m_coverage : *m_holeMask;
  std::memset(m_warpedDepth->GetBuffer(), 0, size_t(m_warpedDepth->GetLumaSize()));
  std::memset(coverage.GetBuffer(), 0, size_t(coverage.GetLumaSize()));

  const RuleFunctions& r = functionsOf(rule);
  const WarpJob job{sourceRows,
                    m_holeMask->Rows(0),
                    m_warpedDepth->Rows(0),
                    coverage.Rows(0),
                    &m_geometry->forwardTable,
                    dsp::Kernels().mapping.forwardRow,
                    m_sampleColumns.data(),
                    m_sampleRows.data(),
                    m_width,
                    m_height};
  (direction == ScanDirection::LeftToRight ? r.leftToRight : r.rightToLeft)(job);

  const uint8_t* covered = coverage.GetBuffer();
  uint8_t* holes = m_holeMask->GetBuffer();
  const size_t count = size_t(m_holeMask->GetLumaSize());
  for (size_t i = 0; i < count; ++i) holes[i] = uint8_t(~covered[i]);
  return true;
}

}  // namespace view_synthesis

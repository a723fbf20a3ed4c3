// The plain C++ references of the mesh warp's and the texture fetch's rows
// (MeshRows.h), sample by sample.
#include "Fill.h"

namespace view_synthesis::dsp {

namespace {

void landRowPlain(const MeshLandingRow& row) {
  for (int x = 0; x < row.width; ++x) {
    row.u[x] = MeshLanding(row, x);
    MeshColumns(row.u, x, row.floors, row.ceils, row.rounds);
  }
}

void drawRowPlain(const MeshRow& rowIn) {
  // A copy of the row's pointers that the byte stores cannot alias.
  const MeshRow row = rowIn;
  for (int x = 0; x < row.width; ++x) {
    MeshSampleWrite(row, x);
    if (x + 1 < row.width) MeshSegmentWrites(row, x);
  }
}

void fetchCubicRowPlain(const CubicFetchRow& rowIn) {
  const CubicFetchRow row = rowIn;  // as drawRowPlain
  bool fetched = false;  // pixel x - 1
  for (int x = 0; x < row.width; ++x) fetched = FetchPixel(row, x, fetched);
}

void markRowPlain(const MeshMarkRow& rowIn) {
  const MeshMarkRow row = rowIn;  // as drawRowPlain
  for (int x = 0; x < row.width; ++x) MeshMark(row, x, MeshMarkColumn(row, x));
}

}  // namespace

void FillPlainMesh(KernelTable& t) {
  t.mesh = {landRowPlain, drawRowPlain, fetchCubicRowPlain, markRowPlain};
}

}  // namespace view_synthesis::dsp

// The AVX2 quads of the mesh rows (MeshRows.h) that the AVX2 and AVX-512
// kernels share: the levels' terms of four lanes, and four pixels of a
// fetch row. Include inside a target region, in an anonymous namespace.

// The terms of one level for four lanes: h[level] of each lane. Loads one by
// one (gathers are slower on some CPUs), one broadcast where the four share
// the level (a smooth depth).
inline __m256d termsAt(const double* h, __m128i levels, bool shared) {
  const int l0 = _mm_cvtsi128_si32(levels);
  if (shared) return _mm256_broadcast_sd(h + l0);
  return _mm256_setr_pd(h[l0], h[_mm_extract_epi32(levels, 1)], h[_mm_extract_epi32(levels, 2)],
                        h[_mm_extract_epi32(levels, 3)]);
}

// (h0 x + h1y) + h2 of four lanes at their levels.
inline __m256d positionsAt(const double* h0, const double* h1y, const double* h2, __m128i levels, bool shared,
                           __m256d xd) {
  const __m256d a = termsAt(h0, levels, shared), b = termsAt(h1y, levels, shared), c = termsAt(h2, levels, shared);
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, xd), b), c);
}

inline bool sameFour(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_shuffle_epi32(v, 0))) == 0xFFFF; }

// The four select bytes from x (all set without a selection).
inline uint32_t selectedFour(const uint8_t* select, int x) {
  uint32_t selected = 0x01010101u;
  if (select) std::memcpy(&selected, select + x, 4);
  return selected;
}
// Whether none of four select bytes is zero.
inline bool allSelected(uint32_t selected) { return ((selected - 0x01010101u) & ~selected & 0x80808080u) == 0; }

// Whether the four columns are x0 ... x0 + 3 of lane 0 (a shift of the row).
inline bool neighbourColumns(__m128i x0) {
  const __m128i neighbours = _mm_add_epi32(_mm_shuffle_epi32(x0, 0), _mm_setr_epi32(0, 1, 2, 3));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(x0, neighbours)) == 0xFFFF;
}

// The luma taps x0 - 1 ... x0 + 2 of four lanes, one lane per 32 bits: from
// two loads where the columns are neighbours, else one load per lane.
inline __m128i lumaTaps(const uint8_t* luma, __m128i x0, const int32_t* columns) {
  int32_t tap[4];
  if (neighbourColumns(x0)) {
    // Columns x0 - 1 ... x0 + 2 and x0 + 2 ... x0 + 5 (both inside the row).
    std::memcpy(&tap[0], luma + columns[0] - 1, 4);
    std::memcpy(&tap[1], luma + columns[0] + 2, 4);
    const __m128i bytes = _mm_setr_epi32(tap[0], tap[1], 0, 0);
    return _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 1, 2, 3, 1, 2, 3, 5, 2, 3, 5, 6, 4, 5, 6, 7));
  }
  for (int k = 0; k < 4; ++k) std::memcpy(&tap[k], luma + columns[k] - 1, 4);
  return _mm_setr_epi32(tap[0], tap[1], tap[2], tap[3]);
}

// The four 16-bit weights of each lane's phase: one broadcast where the four
// share the phase, else one load per lane.
inline __m256i laneWeights(const int16_t (*table)[4], __m128i phase, const int32_t* phases) {
  int64_t weight[4];
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(phase, _mm_shuffle_epi32(phase, 0))) == 0xFFFF) {
    std::memcpy(&weight[0], table[phases[0]], 8);
    return _mm256_set1_epi64x(weight[0]);
  }
  for (int k = 0; k < 4; ++k) std::memcpy(&weight[k], table[phases[k]], 8);
  return _mm256_setr_epi64x(weight[0], weight[1], weight[2], weight[3]);
}
// Pixels x ... x + 3 of a fetch row (x + 4 <= W), `fetched` whether pixel
// x - 1 was fetched: at once where all four are selected, map inside the
// source and read whole taps (1 <= x0 <= W - 3) with the cubic filter, else
// pixel by pixel. Returns whether pixel x + 3 was fetched.
inline bool fetchFour(const CubicFetchRow& row, int x, bool fetched) {
  const int width = row.width;
  const __m256d minusOne = _mm256_set1_pd(-1.0), widthV = _mm256_set1_pd(double(width));
  const __m256d phases = _mm256_set1_pd(double(kFetchPhases)), half = _mm256_set1_pd(0.5);
  const __m256d inverseOne = _mm256_set1_pd(1.0 / kMeshDepthOne);  // a power of two: the product is the quotient
  const __m128i levelMax = _mm_set1_epi32(kMeshLevels - 1), one = _mm_set1_epi32(1);
  const uint8_t* luma = row.source[0];
  const uint32_t selected = selectedFour(row.select, x);
  if (selected == 0) {
    // None selected (most of a residual's row): nothing is written.
    return false;
  }
  if (!row.cubic || !allSelected(selected)) {
    for (int k = 0; k < 4; ++k) fetched = FetchPixel(row, x + k, fetched);
    return fetched;
  }
  const __m128i d = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.depth + x)));
  const __m128i level = _mm_srli_epi32(d, kMeshFractionBits);
  const __m128i next = _mm_min_epi32(_mm_add_epi32(level, one), levelMax);
  const __m256d fraction =
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_and_si128(d, _mm_set1_epi32(kMeshDepthOne - 1))), inverseOne);
  const __m256d xd = _mm256_setr_pd(x, x + 1, x + 2, x + 3);
  const bool shared = sameFour(level);
  const __m256d u0 = positionsAt(row.h0, row.h1y, row.h2, level, shared, xd);
  const __m256d u =
      _mm256_add_pd(u0, _mm256_mul_pd(fraction, _mm256_sub_pd(positionsAt(row.h0, row.h1y, row.h2, next, shared, xd), u0)));
  const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(u, minusOne, _CMP_GT_OQ), _mm256_cmp_pd(u, widthV, _CMP_LT_OQ));
  // The floor of u > -1 is the reference's x0 (the truncation, or -1 below 0).
  const __m256d floorU = _mm256_floor_pd(u);
  const __m128i x0 = _mm256_cvttpd_epi32(floorU);
  const __m128i phase = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(u, floorU), phases), half));
  const bool allInside = _mm256_movemask_pd(inside) == 15;
  const bool wholeTaps = _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi32(x0, _mm_setzero_si128()),
                                                         _mm_cmplt_epi32(x0, _mm_set1_epi32(width - 2)))) == 0xFFFF;
  if (!allInside || !wholeTaps) {
    for (int k = 0; k < 4; ++k) fetched = FetchPixel(row, x + k, fetched);
    return fetched;
  }
  // Luma: the four taps x0 - 1 ... x0 + 2 of each lane, and the lane's
  // four weights (one 64-bit load).
  alignas(16) int32_t columns[4], lanesPhase[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(columns), x0);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanesPhase), phase);
  const __m256i taps16 = _mm256_cvtepu8_epi16(lumaTaps(luma, x0, columns));
  const __m256i weights = laneWeights(row.weights, phase, lanesPhase);
  const __m256i products = _mm256_madd_epi16(taps16, weights);  // pairs of taps summed, two per lane
  const __m256i sums = _mm256_hadd_epi32(products, products);   // lane sums in elements 0, 1, 4, 5
  const __m128i sum4 = _mm_unpacklo_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const __m128i value = _mm_srai_epi32(_mm_add_epi32(sum4, _mm_set1_epi32(kFetchWeightOne / 2)), kFetchWeightBits);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(value, value), _mm_setzero_si128());
  const uint32_t four = uint32_t(_mm_cvtsi128_si32(bytes));
  std::memcpy(row.out[0] + x, &four, 4);
  std::memset(row.valid + x, 1, 4);
  if (!row.chroma) return true;
  // Chroma at lanes 0 and 2 (even columns), repeated at 1 and 3.
  if (neighbourColumns(x0)) {
    // Columns x0 ... x0 + 3 of lane 0 hold both lanes' pairs: each pair
    // times its weights (128 - p, p) in one multiply-add, U and V together.
    uint32_t u4 = 0, v4 = 0;
    std::memcpy(&u4, row.source[1] + columns[0], 4);
    std::memcpy(&v4, row.source[2] + columns[0], 4);
    const __m128i pairs = _mm_cvtepu8_epi16(_mm_setr_epi32(int(u4), int(v4), 0, 0));
    const __m128i weight = _mm_or_si128(_mm_slli_epi32(phase, 16), _mm_sub_epi32(_mm_set1_epi32(kFetchPhases), phase));
    const __m128i chromaSums = _mm_madd_epi16(pairs, _mm_shuffle_epi32(weight, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i chroma = _mm_srli_epi32(_mm_add_epi32(chromaSums, _mm_set1_epi32(kFetchPhases / 2)), kFetchPhaseBits);
    const __m128i repeated = _mm_shuffle_epi8(chroma, _mm_setr_epi8(0, 0, 4, 4, 8, 8, 12, 12, -1, -1, -1, -1, -1, -1, -1, -1));
    const uint32_t outU = uint32_t(_mm_cvtsi128_si32(repeated)), outV = uint32_t(_mm_extract_epi32(repeated, 1));
    std::memcpy(row.out[1] + x, &outU, 4);
    std::memcpy(row.out[2] + x, &outV, 4);
    return true;
  }
  for (int k = 0; k < 4; k += 2) {
    const int c0 = columns[k], p = lanesPhase[k], left = kFetchPhases - p;
    for (int plane = 1; plane < 3; ++plane) {
      const uint8_t* s = row.source[plane];
      const uint8_t v = uint8_t((s[c0] * left + s[c0 + 1] * p + kFetchPhases / 2) >> kFetchPhaseBits);
      row.out[plane][x + k] = row.out[plane][x + k + 1] = v;
    }
  }
  return true;
}

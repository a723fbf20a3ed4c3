/*
 * Checks how one camera's matrices are found by name in a text file of whitespace-separated
 * tokens, and how a step built on that search fills several cameras in one call. The fixture
 * writes a text to a temporary path and hands the open file to LookUpCamera, where the policy
 * chooses between entries of the same name. The later tests give ReadCameraParameters a list of
 * slots and a set of messages, and compare captured standard output as well as the records. Where
 * a lookup must not deliver a camera, the record is often checked for zeros too, so a partly read
 * entry would show.
 */
#include "common/CameraParameterFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"

using testsupport::TempDir;
using testsupport::writeFile;
using view_synthesis::CameraLookupResult;
using view_synthesis::CameraMatchPolicy;
using view_synthesis::CameraRecord;
using view_synthesis::CameraSlot;
using view_synthesis::CameraStepMessages;
using view_synthesis::CameraStepResult;
using view_synthesis::LookUpCamera;
using view_synthesis::ReadCameraParameters;

namespace {

// After the name come 23 numbers: nine for K (1 0 2, 0 1 3, 0 0 1), two that are skipped (0 0),
// then three rows of four. The last number of each of those rows goes to t, here 5, 6 and 7.
const char kOneLine[] = "cam1 1 0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 7\n";

// The conventional layout: name, K by rows, two ignored numbers, [R | t] rows.
std::string entry(const std::string& name, double fx, double tx) {
  // std::to_string writes six decimals, so the tests use values such as 1000.5 and -5.25 that
  // survive the trip through text and can be compared exactly.
  return name + "\n" + std::to_string(fx) + " 0 320\n0 " + std::to_string(fx) +
         " 240\n0 0 1\n0 0\n1 0 0 " + std::to_string(tx) + "\n0 1 0 0\n0 0 1 0\n";
}

// Lays the record out as K by rows, R by rows, then t, 21 values in total. Expected vectors must
// follow this order and not that of the file, where R and t share rows.
std::vector<double> flat(const CameraRecord& r) {
  std::vector<double> v(&r.K[0][0], &r.K[0][0] + 9);
  v.insert(v.end(), &r.R[0][0], &r.R[0][0] + 9);
  v.insert(v.end(), r.t, r.t + 3);
  return v;
}

bool isZero(const CameraRecord& r) { return flat(r) == std::vector<double>(21, 0.0); }

class CameraFile : public ::testing::Test {
 protected:
  // Looks `name` up in a file holding `text`.
  CameraLookupResult lookUp(const std::string& text, const std::string& name, CameraMatchPolicy policy,
                            CameraRecord* record) {
    writeFile(path, text);
    FILE* file = std::fopen(path.c_str(), "r");
    // ASSERT macros return without a value, so a helper with a result has to use EXPECT.
    EXPECT_NE(file, nullptr);
    const CameraLookupResult result = LookUpCamera(file, name, policy, record);
    std::fclose(file);
    return result;
  }

  // Must stay above path, whose initializer calls dir.file: members are built in the order of
  // their declaration.
  TempDir dir;
  std::string path = dir.file("cameras.txt");
};

TEST_F(CameraFile, OneLineEntryReadsLikeTheConventionalLayout) {
  CameraRecord r;
  ASSERT_EQ(lookUp(kOneLine, "cam1", CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::Found);
  EXPECT_EQ(flat(r), (std::vector<double>{1, 0, 2, 0, 1, 3, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7}));

  CameraRecord multi;
  // The heading's tokens match neither name. CRLF, the line breaks inside an entry and the tab
  // before the second entry all have to work as plain separators.
  const std::string text = "# any text\r\n" + entry("left", 1000.5, -5.25) + "\t" + entry("right", 900, 5);
  ASSERT_EQ(lookUp(text, "right", CameraMatchPolicy::FirstOccurrence, &multi), CameraLookupResult::Found);
  EXPECT_EQ(multi.K[0][0], 900);
  EXPECT_EQ(multi.K[0][2], 320);
  EXPECT_EQ(multi.t[0], 5);
  ASSERT_EQ(lookUp(text, "left", CameraMatchPolicy::FirstOccurrence, &multi), CameraLookupResult::Found);
  EXPECT_EQ(multi.K[1][1], 1000.5);
  EXPECT_EQ(multi.t[0], -5.25);
}

TEST_F(CameraFile, DuplicateNameFollowsThePolicy) {
  // The numbers mark the copies: 300 and 3 can only come from the last cam entry, 100 and 1 only
  // from the first.
  const std::string text = entry("cam", 100, 1) + entry("other", 200, 2) + entry("cam", 300, 3);
  CameraRecord last, first;
  ASSERT_EQ(lookUp(text, "cam", CameraMatchPolicy::LastOccurrence, &last), CameraLookupResult::Found);
  ASSERT_EQ(lookUp(text, "cam", CameraMatchPolicy::FirstOccurrence, &first), CameraLookupResult::Found);
  EXPECT_EQ(last.K[0][0], 300);
  EXPECT_EQ(last.t[0], 3);
  EXPECT_EQ(first.K[0][0], 100);
  EXPECT_EQ(first.t[0], 1);

  // A broken later occurrence fails the scan-to-the-end policy only.
  const std::string broken = entry("cam", 100, 1) + "cam 1 2 3\n";
  // LastOccurrence reads the complete entry, goes on to the second cam with 3 numbers instead of
  // 23 and fails, and nothing of the first match may remain in the record. FirstOccurrence stops
  // before it gets there.
  CameraRecord r;
  EXPECT_EQ(lookUp(broken, "cam", CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::Malformed);
  EXPECT_TRUE(isZero(r));
  EXPECT_EQ(lookUp(broken, "cam", CameraMatchPolicy::FirstOccurrence, &r), CameraLookupResult::Found);
}

TEST_F(CameraFile, IncompleteOrNonNumericEntriesAreMalformed) {
  const std::string full = kOneLine;
  const std::string twentyTwo = full.substr(0, full.rfind(' '));  // drops the last number, no line end
  struct Case {
    std::string text;
    CameraLookupResult result;
    std::string refused;  // the token reported
  };
  // Too few tokens give Malformed with no refused token; a token that is not wholly a finite
  // number gives NotANumber and is reported as written. The nan stands in one of the two skipped
  // positions, so those are checked as well. 1e999 is beyond the range of a double. In the last
  // row "1,0" merges two numbers into one token, and the extra 8 restores the count to 23, so the
  // comma alone causes the failure.
  const Case cases[] = {
      {twentyTwo, CameraLookupResult::Malformed, ""},
      {"cam1 1 0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 x7\n", CameraLookupResult::NotANumber, "x7"},
      {"cam1 1 0 2 0 1 3 0 0 1 nan 0 1 0 0 5 0 1 0 6 0 0 1 7\n", CameraLookupResult::NotANumber, "nan"},
      {"cam1 1 0 2 0 1 3 0 0 1 0 0 1 0 0 inf 0 1 0 6 0 0 1 7\n", CameraLookupResult::NotANumber, "inf"},
      {"cam1 1 0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 1e999\n", CameraLookupResult::NotANumber, "1e999"},
      {"cam1 1 0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 7abc\n", CameraLookupResult::NotANumber, "7abc"},
      {"cam1 1,0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 7 8\n", CameraLookupResult::NotANumber, "1,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CameraRecord r;
    writeFile(dir.file("cams.txt"), c.text);
    FILE* file = std::fopen(dir.file("cams.txt").c_str(), "r");
    std::string refused;
    EXPECT_EQ(LookUpCamera(file, "cam1", CameraMatchPolicy::FirstOccurrence, &r, &refused), c.result);
    std::fclose(file);
    EXPECT_EQ(refused, c.refused);
    EXPECT_TRUE(isZero(r));
  }
}

TEST_F(CameraFile, EveryTokenIsCompared) {
  // "0" first occurs as K[0][1] of cam1; the 23 tokens after it are its entry.
  const std::string text = std::string(kOneLine) + "8 9\n";
  // The tokens after the first "0" run 2 0 1 3 0 0 1 0 0 for K, 1 0 skipped, then the rows 0 5 0
  // 1, 0 6 0 0 and 1 7 8 9. The last column gives t = 1, 0, 9.
  const std::vector<double> expected{2, 0, 1, 3, 0, 0, 1, 0, 0, 0, 5, 0, 0, 6, 0, 1, 7, 8, 1, 0, 9};
  CameraRecord r;
  ASSERT_EQ(lookUp(text, "0", CameraMatchPolicy::FirstOccurrence, &r), CameraLookupResult::Found);
  EXPECT_EQ(flat(r), expected);
  CameraRecord last;
  // The result is the same although the entry itself holds more "0" tokens: the scan resumes after
  // the 23 numbers it has consumed, and here that is the end of the file.
  ASSERT_EQ(lookUp(text, "0", CameraMatchPolicy::LastOccurrence, &last), CameraLookupResult::Found);
  EXPECT_EQ(flat(last), expected);
  // Scanning on from a later "0" runs into the end of the file.
  EXPECT_EQ(lookUp(std::string(kOneLine) + "8 9 0 1\n", "0", CameraMatchPolicy::LastOccurrence, &r),
            CameraLookupResult::Malformed);

  // Names compare whole and by case. An empty name equals no token, and neither does "cam1 1",
  // since a blank ends a token.
  EXPECT_EQ(lookUp(kOneLine, "Cam1", CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::NotFound);
  EXPECT_EQ(lookUp(kOneLine, "", CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::NotFound);
  EXPECT_EQ(lookUp(kOneLine, "cam1 1", CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::NotFound);
  EXPECT_EQ(lookUp("", "cam1", CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::NotFound);
}

TEST_F(CameraFile, LongNamesAndNumbersAreReadInFull) {
  const std::string name(300, 'n');
  // 403 characters long, yet it rounds to exactly 1.0 as a double.
  const std::string number = "1." + std::string(400, '0') + "1";
  // A name sharing the first 299 characters must not match, nor a split-off tail.
  const std::string text = std::string(299, 'n') + "m " + number + " 0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 7\n" +
                           name + " " + number + " 0 2 0 1 3 0 0 1 0 0 1 0 0 5 0 1 0 6 0 0 1 8\n";
  CameraRecord r;
  ASSERT_EQ(lookUp(text, name, CameraMatchPolicy::LastOccurrence, &r), CameraLookupResult::Found);
  // Both entries start with the same K, so t[2] tells them apart: 8 belongs to the full name, 7 to
  // the one ending in m.
  EXPECT_EQ(r.K[0][0], 1.0);
  EXPECT_EQ(r.t[2], 8);
  // A reader taking pieces of 255 characters would leave a tail of 300 - 255 = 45 characters and
  // match it here.
  EXPECT_EQ(lookUp(text, std::string(45, 'n'), CameraMatchPolicy::LastOccurrence, &r),
            CameraLookupResult::NotFound);
}

// The two message sets differ in more than their prefix: this one has false and the last
// occurrence, the decoder's has true and the first. The step tests below depend on both
// differences.
const CameraStepMessages kPackerMessages{"PFX: ERR: Camera parameter file: Not specify files, or File path/IO error.",
                                         "PFX: ERR: Camera ID, not found in the camera parameter file: ", false,
                                         CameraMatchPolicy::LastOccurrence, "PFX: ERR: "};
const CameraStepMessages kDecoderMessages{"QRJ: ERR: Camera parameter file: Not specify files, or File path/IO error.",
                                          "QRJ: ERR: Camera ID, not found in the camera parameter file: ", true,
                                          CameraMatchPolicy::FirstOccurrence, "QRJ: ERR: "};

// Runs the camera step and returns its stdout.
std::string cameraStep(const std::string& file, const std::vector<CameraSlot>& slots,
                       const CameraStepMessages& messages, CameraStepResult* result) {
  testing::internal::CaptureStdout();
  *result = ReadCameraParameters(file, slots, messages);
  // Moves what stdio still buffers into the capture before it is read.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_F(CameraFile, StepFillsLookedUpSlotsInOrder) {
  writeFile(path, entry("a", 1, 1) + entry("b", 2, 2) + entry("c", 3, 3) + entry("a", 4, 4));
  // The slots ask for a, c, a while the file holds a, b, c, a. The last slot expects 1 and not 4,
  // so each search has to begin at the top of the file again and not where the previous one ended.
  CameraRecord records[4];
  CameraStepResult result;
  const std::string out = cameraStep(
      path, {{"a", &records[0], true}, {"c", &records[1], false}, {"c", &records[2], true}, {"a", &records[3], true}},
      kDecoderMessages, &result);
  EXPECT_EQ(result, CameraStepResult::Read);
  EXPECT_EQ(out, "");
  EXPECT_EQ(records[0].K[0][0], 1);  // first occurrence
  EXPECT_TRUE(isZero(records[1]));   // skipped, although its name is in the file
  EXPECT_EQ(records[2].K[0][0], 3);
  EXPECT_EQ(records[3].K[0][0], 1);

  CameraRecord packer;
  EXPECT_EQ(ReadCameraParameters(path, {{"a", &packer, true}}, kPackerMessages), CameraStepResult::Read);
  EXPECT_EQ(packer.K[0][0], 4);  // last occurrence
}

TEST_F(CameraFile, StepStopsAtTheFirstFailingSlot) {
  writeFile(path, entry("a", 1, 1) + entry("b", 2, 2) + "broken 1 2 3\n");
  // The middle slot is the one that fails. The slot before it keeps its camera, and the one after
  // it stays zero although b is in the file.
  struct Case {
    const char* name;
    const char* missing;
    const CameraStepMessages* messages;
    std::string out;
  } cases[] = {
      {"PackerNotFound", "Cam1", &kPackerMessages,
       "PFX: ERR: Camera ID, not found in the camera parameter file: Cam1\n"},
      {"DecoderNotFoundAlsoPrintsTheId", "Cam1", &kDecoderMessages,
       "QRJ: ERR: Camera ID, not found in the camera parameter file: Cam1\nCameraID: Cam1\n"},
      {"DecoderEmptyName", "", &kDecoderMessages,
       "QRJ: ERR: Camera ID, not found in the camera parameter file: \nCameraID: \n"
       "QRJ: ERR: A camera name the Mode needs is empty.\n"},
      {"MalformedEntryHasNoMessage", "broken", &kPackerMessages, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraRecord records[3];
    CameraStepResult result;
    EXPECT_EQ(cameraStep(path, {{"a", &records[0], true}, {c.missing, &records[1], true}, {"b", &records[2], true}},
                         *c.messages, &result),
              c.out);
    EXPECT_EQ(result, CameraStepResult::Failed);
    EXPECT_EQ(records[0].K[0][0], 1);
    EXPECT_TRUE(isZero(records[1]));
    EXPECT_TRUE(isZero(records[2]));  // never read
  }
}

TEST_F(CameraFile, UnreadableFileIsReportedAsOpenFailure) {
  CameraRecord r;
  CameraStepResult result;
  // A missing file, an empty path and a directory must give the same result. On Linux a directory
  // can be opened for reading and fails only at the first read, so a successful fopen is not
  // enough.
  for (const std::string& file : {dir.file("none.txt"), std::string(), dir.path()}) {
    SCOPED_TRACE(file);
    // The step prints nothing for this failure; reporting it is left to the caller, through
    // PrintCameraFileOpenFailure.
    EXPECT_EQ(cameraStep(file, {{"a", &r, true}}, kPackerMessages, &result), "");
    EXPECT_EQ(result, CameraStepResult::CannotOpen);
  }
  testing::internal::CaptureStdout();
  view_synthesis::PrintCameraFileOpenFailure(kPackerMessages, dir.file("none.txt"));
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "PFX: ERR: Camera parameter file: Not specify files, or File path/IO error.\n"
            "PFX: ERR: CameraParameterFile " + dir.file("none.txt") + ": No such file or directory\n");
  EXPECT_TRUE(isZero(r));
}

}  // namespace

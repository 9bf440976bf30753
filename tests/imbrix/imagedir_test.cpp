// Tests of GenFileName, fileExists and ImageDir: paths from templates, counting numbered files
// up to the first gap, lazy shared loading and the error cases.
#include "imagedir.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "genfilename.h"
#include "itimageio.h"

namespace {

namespace fs = std::filesystem;

// A 2 x 2 grey PNG whose samples are all value.
void writeImage(const std::string& path, unsigned char value) {
  ITImage image(2, 2, 1, IPL_DEPTH_8U, true);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) *static_cast<unsigned char*>(image(x, y, 0)) = value;
  // A fatal assertion in a void helper only leaves the helper: the failure is recorded, but
  // makeFolder and the calling test carry on.
  ASSERT_TRUE(imageio::write(image, path.c_str())) << path;
}

// A fresh folder holding f<n>.png for each given number, image n filled with 10 n.
std::string makeFolder(const std::string& name, std::initializer_list<int> numbers) {
  // Leftover files would be counted by ImageDir, and the cases of ImageDirCounting all use the
  // same folder name.
  fs::remove_all(name);
  fs::create_directories(name);
  // The product is narrowed to unsigned char, so 25 is the largest number that keeps its value: 26
  // would give 260 and wrap to 4.
  for (int n : numbers) writeImage(name + "/f" + std::to_string(n) + ".png", 10 * n);
  return name;
}

// number is the index asked for, and start is added to it before formatting: start 5 and number 2
// put 7 into the template.
struct PathCase {
  const char* directory;
  const char* formatTemplate;
  int start;
  int number;
  const char* path;
};

// gtest finds this through the argument's type and prints a failing case with it instead of
// dumping the bytes.
void PrintTo(const PathCase& c, std::ostream* out) {
  *out << '"' << c.directory << "\", \"" << c.formatTemplate << "\", " << c.start << " ["
       << c.number << "]";
}

class GenFileNamePaths : public testing::TestWithParam<PathCase> {};

TEST_P(GenFileNamePaths, JoinsDirectoryAndFormattedNumber) {
  const PathCase& c = GetParam();
  GenFileName names(c.directory, c.formatTemplate, c.start);
  EXPECT_EQ(names[c.number], c.path);
  EXPECT_EQ(names[c.number], c.path);  // formatting again gives the same text
}

// Directory and name are joined by a slash even when the directory is empty, %5d pads with blanks,
// and %1% is Boost's own positional form.
INSTANTIATE_TEST_SUITE_P(Templates, GenFileNamePaths,
                         testing::Values(PathCase{"frames", "img%03d.png", 5, 2,
                                                  "frames/img007.png"},
                                         PathCase{"", "%d", 0, 0, "/0"},
                                         PathCase{"a/b", "x%5d.tga", 0, 42, "a/b/x   42.tga"},
                                         PathCase{"d", "f%1%.png", -1, 0, "d/f-1.png"},
                                         PathCase{"d", "f%d.png", 0, -3, "d/f-3.png"},
                                         // The sum of number and start does not wrap.
                                         PathCase{"d", "%d", INT_MAX, 1, "d/2147483648"},
                                         PathCase{"d", "%d", INT_MIN, -1, "d/-2147483649"}));

TEST(GenFileName, DefaultNamesNumberZeroSlashZero) {
  GenFileName names;
  EXPECT_EQ(names[0], "/0");
  EXPECT_EQ(names[12], "/12");
}

TEST(GenFileName, TemplateWithoutDirectiveWarnsOnceAndCannotFormat) {
  // The capture spans the copy and the assignment too: the whole text is compared, so either of
  // them repeating the warning would fail the test.
  testing::internal::CaptureStderr();
  GenFileName plain("d", "plain.png", 0);
  GenFileName copy(plain);
  GenFileName assigned;
  assigned = plain;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "attempt to create GenFileName with no format string in it!\n");
  // Boost.Format throws too_many_args when a value is fed to a template without a directive, so
  // construction only warns and the exception comes with the first number.
  EXPECT_THROW(plain[0], boost::io::too_many_args);
  EXPECT_THROW(copy[0], boost::io::too_many_args);
}

TEST(GenFileName, SetFormatTemplateKeepsTheStart) {
  GenFileName names("a", "%d.png", 3);
  testing::internal::CaptureStderr();
  names.setFormatTemplate("b", "img%02d.jpg");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The start of 3 from the constructor still counts: 3 + 1 = 4, written with two digits.
  EXPECT_EQ(names[1], "b/img04.jpg");
}

TEST(GenFileName, ExistsFollowsTheFileSystem) {
  const std::string dir = makeFolder("frames", {7});
  GenFileName names(dir, "f%d.png", 5);
  EXPECT_TRUE(names.exists(2));
  EXPECT_FALSE(names.exists(3));
  EXPECT_TRUE(fileExists(dir));  // a directory counts too
  EXPECT_TRUE(fileExists(dir + "/f7.png"));
  EXPECT_FALSE(fileExists(dir + "/f8.png"));
  EXPECT_FALSE(fileExists(""));
}

struct CountCase {
  int start;
  int size;
};

void PrintTo(const CountCase& c, std::ostream* out) {
  *out << "start " << c.start;
}

class ImageDirCounting : public testing::TestWithParam<CountCase> {};

// Files f0, f1 and f3: counting stops at the first missing number.
TEST_P(ImageDirCounting, CountsUpToTheFirstGap) {
  const std::string dir = makeFolder("gaps", {0, 1, 3});
  ImageDir images(dir, "f%d.png", GetParam().start);
  EXPECT_EQ(images.size(), GetParam().size);
}

// From 0 the files f0 and f1 are found before f2 is missing, giving 2. From 2 the count is 0
// although f3 exists, and -1 looks for f-1.png first.
INSTANTIATE_TEST_SUITE_P(Starts, ImageDirCounting,
                         testing::Values(CountCase{0, 2}, CountCase{1, 1}, CountCase{2, 0},
                                         CountCase{3, 1}, CountCase{-1, 0}));

// Only runtime_error is turned into text. out_of_range is a logic_error, so it would pass through
// and fail the test. The text is returned as a copy because what() dies with the exception.
std::string runtimeErrorText(const ImageDir& images, int n) {
  try {
    images.get(n);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no runtime_error";
}

TEST(ImageDir, RequestBeyondTheCountThrowsRuntimeError) {
  const std::string dir = makeFolder("three", {0, 1, 2});
  ImageDir images(dir, "f%d.png", 0);
  ASSERT_EQ(images.size(), 3);
  EXPECT_EQ(runtimeErrorText(images, 3), "ImageDir::operator[]: requested 3 of 3");
  EXPECT_EQ(runtimeErrorText(images, 7), "ImageDir::operator[]: requested 7 of 3");
  // A negative number is a different kind of error from one past the end: code that catches
  // runtime_error does not catch it.
  EXPECT_THROW(images.get(-1), std::out_of_range);
}

TEST(ImageDir, EmptyDirHasNothingToGet) {
  ImageDir images;
  EXPECT_EQ(images.size(), 0);
  EXPECT_EQ(runtimeErrorText(images, 0), "ImageDir::operator[]: requested 0 of 0");
  EXPECT_THROW(images.get(-2), std::out_of_range);
}

TEST(ImageDir, LoadsOnceAndSharesWithLaterCopies) {
  const std::string dir = makeFolder("shared", {0, 1});
  ImageDir images(dir, "f%d.png", 0);
  ImageDir earlyCopy(images);
  ITImage& first = images.get(1);
  EXPECT_EQ(first.getByte(1, 1, 0), 10);
  // Equal addresses, rather than equal samples, show that the file was not loaded a second time.
  EXPECT_EQ(&images.get(1), &first);
  ImageDir lateCopy(images);
  ImageDir assigned;
  assigned = images;
  EXPECT_EQ(&lateCopy.get(1), &first);
  EXPECT_EQ(&assigned.get(1), &first);
  EXPECT_NE(&earlyCopy.get(1), &first);  // copied before loading: loads its own
  EXPECT_EQ(earlyCopy.get(1).getByte(0, 0, 0), 10);
}

TEST(ImageDir, SharedImageOutlivesTheOriginal) {
  const std::string dir = makeFolder("outlive", {0});
  std::unique_ptr<ImageDir> images(new ImageDir(dir, "f%d.png", 0));
  // Loading must come before the copy, since a copy made earlier loads its own image. The image
  // outlives reset() because copy shares it.
  ITImage* image = &images->get(0);
  ImageDir copy(*images);
  images.reset();
  EXPECT_EQ(&copy.get(0), image);
  EXPECT_EQ(copy.get(0).getByte(0, 0, 0), 0);
}

TEST(ImageDir, FileThatNoLongerReadsThrowsNamingThePath) {
  const std::string dir = makeFolder("vanish", {0, 1});
  // Both files must exist here so that they are counted; the damage comes afterwards, and the
  // requests then pass the range check and fail in reading.
  ImageDir images(dir, "f%d.png", 0);
  fs::remove(dir + "/f0.png");
  { std::ofstream(dir + "/f1.png") << "not an image"; }
  testing::internal::CaptureStderr();
  const std::string missing = runtimeErrorText(images, 0);
  const std::string garbled = runtimeErrorText(images, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_NE(missing.find(dir + "/f0.png"), std::string::npos) << missing;
  EXPECT_NE(garbled.find(dir + "/f1.png"), std::string::npos) << garbled;
  writeImage(dir + "/f0.png", 99);  // back again: the next request reads it
  EXPECT_EQ(images.get(0).getByte(0, 0, 0), 99);
}

TEST(ImageDir, SetFormatRecountsAndDropsImagesOfTheOldNames) {
  const std::string a = makeFolder("first", {0});
  const std::string b = makeFolder("second", {0, 1, 2});
  // makeFolder fills f0.png with 0 in both folders, so without this value a stale image could not
  // be told from the new one.
  writeImage(b + "/f0.png", 77);
  ImageDir images(a, "f%d.png", 0);
  EXPECT_EQ(images.get(0).getByte(0, 0, 0), 0);
  std::string directory = b;
  images.setFormat(directory, "f%d.png", 0);
  EXPECT_EQ(images.size(), 3);
  EXPECT_EQ(images.get(0).getByte(0, 0, 0), 77);
}

// Templates that give one path for many numbers: counting stops at the first repeated path
// instead of running for ever.
TEST(ImageDir, TemplateNamingOneFileForManyNumbersStops) {
  const std::string dir = makeFolder("repeats", {});
  writeImage(dir + "/same.png", 1);
  // Precision 0 cuts the number to nothing, so 0 and 1 both give same.png, and the repeat ends the
  // count at 1.
  EXPECT_EQ(ImageDir(dir, "same%.0s.png", 0).size(), 1);
  for (int n = 0; n < 10; ++n) writeImage(dir + "/" + std::to_string(n) + ".png", n);
  // Only the first digit is kept: 10 names 1.png again.
  EXPECT_EQ(ImageDir(dir, "%.1s.png", 0).size(), 10);
}

}  // namespace

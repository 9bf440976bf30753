// ImageDir, a numbered image sequence on disk, counted up to the first gap and loaded lazily.
#include "imagedir.h"

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "itimageio.h"

ImageDir::ImageDir() : fileCount(0), names(), loadedImages() {}

ImageDir::ImageDir(const std::string& directory, const std::string& formatTemplate, int start)
    : fileCount(0), names(directory, formatTemplate, start), loadedImages() {
  countFiles();
}

void ImageDir::setFormat(std::string& directory, std::string formatTemplate, int start) {
  names = GenFileName(directory, formatTemplate, start);
  loadedImages.clear();
  countFiles();
}

int ImageDir::size() const {
  return fileCount;
}

ITImage& ImageDir::get(int n) const {
  if (n >= fileCount) {
    std::ostringstream text;
    text << "ImageDir::operator[]: requested " << n << " of " << fileCount;
    throw std::runtime_error(text.str());
  }
  if (n < 0) {
    throw std::out_of_range("ImageDir::get: negative image number " + std::to_string(n));
  }
  boost::shared_ptr<ITImage>& entry = loadedImages[n];
  if (!entry) {
    const std::string path = names[n];
    ITImage* image = imageio::read(path);
    if (!image) throw std::runtime_error("ImageDir::get: cannot read image " + path);
    entry.reset(image);
  }
  return *entry;
}

void ImageDir::countFiles() {
  // A template may give one path for many numbers ("f.png%.0s", "%.1d" and the like): counting
  // stops at the first number whose path was already counted, so it always ends.
  fileCount = 0;
  std::unordered_set<std::string> counted;
  while (fileCount < INT_MAX && names.exists(fileCount) && counted.insert(names[fileCount]).second)
    ++fileCount;
  loadedImages.resize(fileCount);
}

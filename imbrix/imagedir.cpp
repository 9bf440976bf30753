// ImageDir, a numbered image sequence on disk, counted up to the first gap and loaded lazily.
#include "imagedir.h"

#include <sstream>
#include <stdexcept>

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
  fileCount = 0;
  while (names.exists(fileCount)) ++fileCount;
  loadedImages.resize(fileCount);
}

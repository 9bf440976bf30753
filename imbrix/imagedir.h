// ImageDir, a numbered image sequence on disk (img000.png, img001.png, ...): counts the files
// up to the first gap and loads each image on its first request, shared between copies.
#ifndef IMBRIX_IMAGEDIR_H
#define IMBRIX_IMAGEDIR_H

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "genfilename.h"
#include "itimage.h"

// The files named by a GenFileName for the numbers 0, 1, 2, ... up to the first missing one,
// counted when the names are set. Files added or removed later are noticed on setFormat only.
// Copies share the images loaded before the copy; an image is released with the last ImageDir
// that holds it. Not for use from two threads at once.
class ImageDir {
 public:
  // No names, no files.
  ImageDir();
  // Names GenFileName(directory, formatTemplate, start) and counts the files.
  ImageDir(const std::string& directory, const std::string& formatTemplate, int start);
  ImageDir(const ImageDir& other) = default;
  ImageDir& operator=(const ImageDir& other) = default;
  ~ImageDir() = default;

  // New names GenFileName(directory, formatTemplate, start); counts again and drops the images
  // loaded under the previous names.
  void setFormat(std::string& directory, std::string formatTemplate, int start);
  // The number of files counted.
  virtual int size() const;
  // Image number n, read with imageio::read on the first request and kept; the reference stays
  // valid while this ImageDir (or a copy sharing the image) lives.
  // Throws std::runtime_error "ImageDir::operator[]: requested n of count" when n >= size(),
  // std::out_of_range when n < 0, and std::runtime_error naming the path when the file no
  // longer reads as an image.
  virtual ITImage& get(int n) const;

 protected:
  // Counts the files from number 0 up to the first missing one; sizes the image list.
  void countFiles();

 private:
  int fileCount;
  GenFileName names;
  mutable std::vector<boost::shared_ptr<ITImage>> loadedImages;
};

#endif

// OpenILImage: an object that owns one DevIL image from construction to destruction and
// converts it to and from ITImage. DevIL's bound image is process-wide: one thread only.
#ifndef IMBRIX_OPENILIMAGE_H
#define IMBRIX_OPENILIMAGE_H

#include <string>

#include "itimage.h"

class OpenILImage {
 public:
  // Owns one DevIL image name: generated on construction, deleted on destruction.
  class idHandler {
   public:
    idHandler();
    ~idHandler();
    idHandler(const idHandler&) = delete;
    idHandler& operator=(const idHandler&) = delete;
    operator unsigned int() const { return name; }

   private:
    unsigned int name;
  };

  // Loads the file (type from its extension) through the same checks and readers as
  // imageio::read. A refused file or a load error is reported as
  // "OpenILImage::OpenILImage: <reason>"; the object stays usable, holding whatever DevIL left
  // in its image (nothing for a file refused before decoding).
  explicit OpenILImage(const std::string& name);
  // A DevIL image holding the image's pixels. An unsupported depth or channel sequence is
  // reported on the error stream and leaves the DevIL image empty.
  explicit OpenILImage(const ITImage& image);
  // A copy of the DevIL image of that name; the given image stays with its owner.
  explicit OpenILImage(unsigned int ilName);
  OpenILImage(const OpenILImage& other);
  OpenILImage& operator=(const OpenILImage& other);
  ~OpenILImage() = default;

  // Makes this object's image DevIL's bound image.
  void bind() const;
  // Saves in the format of the name's extension; false after
  // "OpenILImage::write: error writing <name>: <DevIL's error text>".
  bool write(std::string name) const;
  // The image in red, green, blue (alpha) order, top row first; this object's DevIL image is
  // reordered too. A sample type without an IPL depth gives a 1 x 1 white image and a message.
  operator ITImage() const;

 private:
  idHandler handle;
};

#endif

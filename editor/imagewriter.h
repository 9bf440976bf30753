// ImageWriter: the editor's background file writer. Images handed to it are written one after
// another, in the order given, on a thread of its own, so that a cut is shown before its files
// are on disk; every file appears whole or not at all.
#ifndef EDITOR_IMAGEWRITER_H
#define EDITOR_IMAGEWRITER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ITImage;

// Writes image to name through imageio::write (the type follows the extension), which codes it
// in memory and replaces the file all or nothing (a temporary file beside it, renamed when
// complete), so a reader never sees a half-written file and a failed write leaves an older file
// intact. Returns false after imageio's line on the error stream.
bool writeImageWhole(const ITImage& image, const std::string& name);

// One writer for the whole process. The image file library keeps global state (DevIL's bound
// image), so the writer thread is the only one that calls it while writes are pending: code on
// other threads that reads or writes image files calls waitIdle() first (nothing new is queued
// while it works, since only that thread queues).
class ImageWriter {
 public:
  struct Finished {
    std::string name;
    bool written;
  };

  static ImageWriter& instance();

  // Queues image (a copy owned by the writer from now on) for name. Writes of the same name
  // happen in the order queued, so the last one queued is the one that stays. prepare, when
  // given, turns the image into what is written, on the writer's thread just before the write
  // (for files whose image costs time to make and is not shown).
  void write(std::unique_ptr<ITImage> image, const std::string& name,
             std::function<void(ITImage*)> prepare = nullptr);
  // Queues image for name as write() does, but writes the caller's image itself instead of a
  // copy: the caller keeps it alive and unchanged until waitIdle() has returned (a 24 MP
  // cut-out is 72 MB that no copy then holds beside it).
  void writeBorrowed(const ITImage* image, const std::string& name);
  // Returns once every queued write has ended.
  void waitIdle();
  // Whether a write is queued or running.
  bool busy();
  // The writes that ended since the last call, in order.
  std::vector<Finished> takeFinished();

  ImageWriter(const ImageWriter&) = delete;
  ImageWriter& operator=(const ImageWriter&) = delete;

 private:
  ImageWriter();
  ~ImageWriter();
  struct State;
  std::unique_ptr<State> state;
};

#endif

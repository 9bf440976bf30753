// ImageWriter: the queue and the writer thread.
#include "imagewriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "itimage.h"
#include "itimageio.h"

// Writes images to disk one at a time on a single background thread. write() and writeBorrowed()
// append jobs to a queue under one mutex, the thread takes them from the front, and each outcome
// waits in a list until takeFinished() collects it. One condition variable works in both
// directions: it wakes the thread for new jobs or shutdown, and wakes waitIdle() when a job ends.
// The lock is released while a file is prepared and written, so callers can queue more meanwhile.
bool writeImageWhole(const ITImage& image, const std::string& name) {
  return imageio::write(image, name.c_str());
}

struct ImageWriter::State {
  struct Job {
    std::unique_ptr<ITImage> image;
    std::string name;
    std::function<void(ITImage*)> prepare;
    const ITImage* borrowed = nullptr;  // written as it is when set (writeBorrowed)
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Job> queue;
  std::vector<Finished> finished;
  bool running = false;  // a job was taken from the queue and is being written
  bool stopping = false;
  std::thread thread;

  void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [this] { return stopping || !queue.empty(); });
      // The wait ends with an empty queue only when stopping is set, so jobs still queued at
      // shutdown are written first.
      if (queue.empty()) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      // Set under the same lock as the pop, so waitIdle() and busy() never miss a job that has
      // left the queue.
      running = true;
      held.unlock();
      if (job.prepare) job.prepare(job.image.get());
      const bool written = writeImageWhole(job.borrowed ? *job.borrowed : *job.image, job.name);
      job.image.reset();
      held.lock();
      running = false;
      finished.push_back(Finished{job.name, written});
      changed.notify_all();
    }
  }
};

ImageWriter& ImageWriter::instance() {
  static ImageWriter writer;
  return writer;
}

ImageWriter::ImageWriter() : state(std::make_unique<State>()) {
  // The thread's raw pointer stays valid because the destructor joins the thread before state is
  // released.
  state->thread = std::thread([s = state.get()] { s->work(); });
}

// Pending files are written before the process lets go of the writer.
ImageWriter::~ImageWriter() {
  {
    std::lock_guard<std::mutex> held(state->lock);
    state->stopping = true;
  }
  state->changed.notify_all();
  if (state->thread.joinable()) state->thread.join();
}

void ImageWriter::write(std::unique_ptr<ITImage> image, const std::string& name,
                        std::function<void(ITImage*)> prepare) {
  if (!image) return;
  {
    std::lock_guard<std::mutex> held(state->lock);
    state->queue.push_back(State::Job{std::move(image), name, std::move(prepare)});
  }
  state->changed.notify_all();
}

void ImageWriter::writeBorrowed(const ITImage* image, const std::string& name) {
  if (!image) return;
  {
    std::lock_guard<std::mutex> held(state->lock);
    state->queue.push_back(State::Job{nullptr, name, nullptr, image});
  }
  state->changed.notify_all();
}

void ImageWriter::waitIdle() {
  std::unique_lock<std::mutex> held(state->lock);
  state->changed.wait(held, [this] { return state->queue.empty() && !state->running; });
}

bool ImageWriter::busy() {
  std::lock_guard<std::mutex> held(state->lock);
  return !state->queue.empty() || state->running;
}

std::vector<ImageWriter::Finished> ImageWriter::takeFinished() {
  std::lock_guard<std::mutex> held(state->lock);
  std::vector<Finished> done;
  done.swap(state->finished);
  return done;
}

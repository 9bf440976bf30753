// LargePageAllocator: a std::allocator for the watershed's per-pixel arrays, which leaves new
// elements uninitialised and backs large blocks with 2 MB pages where the system offers them.
#ifndef VORNIK_LARGEPAGES_H
#define VORNIK_LARGEPAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <new>

// The arrays of a segmentation are written in full by parallel passes right after they are
// sized: zeroing them first would be a pass of its own, on one thread, that also takes every
// page fault there. Blocks of at least LARGE_BLOCK bytes are aligned to LARGE_PAGE and marked
// for large pages, which makes their page faults and the address translations of scattered
// visits rarer. Smaller blocks stay on ordinary pages: there the large pages gained no time
// and their resident remainders cost memory (at 1 MP the peak of a snap grew from 51 to 68
// bytes per pixel).
// Elements that resize() adds are default-initialised (for int and char: left as they are);
// elements given a value are constructed with it.
template <typename T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr size_t LARGE_PAGE = 2 << 20;
  static constexpr size_t LARGE_BLOCK = 16 * LARGE_PAGE;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  // Throws std::bad_alloc as operator new does.
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < LARGE_BLOCK) return static_cast<T*>(::operator new(bytes));
    // Whole large pages, so that the advice covers this block only.
    const size_t rounded = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    void* block = ::operator new (rounded, std::align_val_t{LARGE_PAGE});
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) {
    if (n * sizeof(T) < LARGE_BLOCK) {
      ::operator delete(block);
    } else {
      ::operator delete (block, std::align_val_t{LARGE_PAGE});
    }
  }
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
  template <typename U>
  bool operator==(const LargePageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargePageAllocator<U>&) const {
    return false;
  }
};

#endif

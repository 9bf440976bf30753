// A literal, slow model of the watershed for the tests to compare against: one record per pixel
// with neighbour pointers, a queue of whole record copies, a vote array over all labels.
#ifndef VORNIK_TESTS_REFERENCE_WATERSHED_H
#define VORNIK_TESTS_REFERENCE_WATERSHED_H

#include <algorithm>
#include <queue>
#include <vector>

namespace reference {

// Floods a landscape level by level: labels spread breadth-first from lower ground into each
// altitude's pixels, meeting regions leave line pixels, and whatever no label reached starts new
// regions. One voting pass then hands line pixels to neighbouring regions. Records are copied
// through the sort and the queue, so changing state lives apart, in label and distance arrays
// indexed by pixel. The image needs at least one pixel.
struct Pixel {
  int altitude = -1;
  int index = -1;
  Pixel* neighbours[8] = {};
  int numNeighbours = 0;
};

struct Result {
  std::vector<int> flooded;  // labels after flooding: 0 watershed, 1..R regions
  std::vector<int> fused;    // labels after one fusing pass, without any further pass
  int regions = 0;
};

// Links both ways, so each pair is joined once, from the later pixel; more would overrun the 8
// slots. The order of calls sets the neighbour order that labels and votes depend on.
inline void link(Pixel& p, Pixel& q) {
  p.neighbours[p.numNeighbours++] = &q;
  q.neighbours[q.numNeighbours++] = &p;
}

inline Result watershed(int w, int h, const std::vector<unsigned char>& altitudes) {
  const int INIT = -1, MASK = -2, WSHED = 0, n = w * h;
  std::vector<Pixel> pixels(n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Pixel& p = pixels[y * w + x];
      p.altitude = altitudes[y * w + x];
      p.index = y * w + x;
      if (x > 0) link(p, pixels[y * w + x - 1]);
      if (y > 0) {
        if (x > 0) link(p, pixels[(y - 1) * w + x - 1]);
        link(p, pixels[(y - 1) * w + x]);
        if (x < w - 1) link(p, pixels[(y - 1) * w + x + 1]);
      }
    }
  }
  int freq[256] = {}, levelStart[257], keyPos[256] = {};
  for (const Pixel& p : pixels) ++freq[p.altitude];
  levelStart[0] = 0;
  for (int a = 1; a < 256; ++a) levelStart[a] = levelStart[a - 1] + freq[a - 1];
  levelStart[256] = n;
  std::vector<Pixel> sorted(n);
  // Equal altitudes keep raster order, which fixes region numbers. Copying before all links are
  // made would lose later neighbours.
  for (const Pixel& p : pixels) sorted[levelStart[p.altitude] + keyPos[p.altitude]++] = p;

  std::vector<int> labels(n, INIT), dist(n, 0);
  std::queue<Pixel> queue;
  Pixel fake;
  fake.index = -5;
  int current = 0;
  for (int a = sorted[0].altitude; a <= sorted[n - 1].altitude; ++a) {
    for (int i = levelStart[a]; i < levelStart[a + 1]; ++i) {
      const Pixel& p = sorted[i];
      labels[p.index] = MASK;
      for (int k = 0; k < p.numNeighbours; ++k) {
        // Queued again for each labelled neighbour, and the repeats matter: neighbours labelled 1,
        // 2, 3 take a pixel through 1, 0, 3 on the first look, but 0, 2, 0 on the second.
        if (labels[p.neighbours[k]->index] >= 0) {
          dist[p.index] = 1;
          queue.push(p);
        }
      }
    }
    int curdist = 1;
    queue.push(fake);
    for (;;) {
      Pixel curr = queue.front();
      queue.pop();
      // The marker ends a ring of equal distance; with nothing queued behind it, the level is
      // done.
      if (curr.index == -5) {
        if (queue.empty()) break;
        queue.push(fake);
        ++curdist;
        curr = queue.front();
        queue.pop();
      }
      for (int k = 0; k < curr.numNeighbours; ++k) {
        const Pixel& q = *curr.neighbours[k];
        int& lc = labels[curr.index];
        const int lq = labels[q.index];
        // Neighbours in the same ring are ignored; only nearer ones pass on labels.
        if (dist[q.index] < curdist && lq >= 0) {
          if (lq > 0) {
            if (lc == MASK || lc == WSHED) {
              lc = lq;
            } else if (lc != lq) {
              lc = WSHED;
            }
          } else if (lc == MASK) {
            lc = WSHED;
          }
        } else if (lq == MASK && dist[q.index] == 0) {
          dist[q.index] = curdist + 1;
          queue.push(q);
        }
      }
    }
    for (int i = levelStart[a]; i < levelStart[a + 1]; ++i) {
      const Pixel& p = sorted[i];
      // Later levels rely on distance 0 for finished pixels.
      dist[p.index] = 0;
      if (labels[p.index] != MASK) continue;
      ++current;
      queue.push(p);
      labels[p.index] = current;
      while (!queue.empty()) {
        Pixel pPrime = queue.front();
        queue.pop();
        for (int k = 0; k < pPrime.numNeighbours; ++k) {
          const int q = pPrime.neighbours[k]->index;
          if (labels[q] == MASK) {
            queue.push(*pPrime.neighbours[k]);
            labels[q] = current;
          }
        }
      }
    }
  }
  Result result;
  result.flooded = labels;
  result.regions = current;

  std::vector<int> votes(current + 1);
  for (int i = 0; i < n; ++i) {
    if (labels[i] != WSHED) continue;
    std::fill(votes.begin(), votes.end(), 0);
    const Pixel& p = pixels[i];
    int chosen = labels[p.neighbours[0]->index], best = 0;
    for (int k = 0; k < p.numNeighbours; ++k) {
      const int l = labels[p.neighbours[k]->index];
      // Line votes never win, and a tie keeps the label that got there first: altitudes 0 9 0 fuse
      // to 1 1 2.
      if (++votes[l] > best && l != WSHED) {
        best = votes[l];
        chosen = l;
      }
    }
    // Written in place, so later pixels in this pass vote with it.
    labels[i] = chosen;
  }
  result.fused = labels;
  return result;
}

}  // namespace reference

#endif

// The start of a refined cut: the seeds read from the seed image, the first colour models, and
// the models re-estimated from a labelling between rounds.
#include <algorithm>
#include <cmath>
#include <vector>

#include "itimage.h"
#include "refined/cutstate.h"
#include "seeds.h"

VORNIK_REFINED_BEGIN

void fitModels(const CutState& state, std::vector<int64_t> first, std::vector<int64_t> second,
               std::vector<int32_t>* firstCost, std::vector<int32_t>* secondCost) {
  // Every histogram holds the stroke pixels once, under their stroke's label; they count
  // seedWeight times.
  if (state.seedWeight > 1 && !state.seedFg.empty()) {
    for (size_t i = 0; i < first.size(); ++i) first[i] += (state.seedWeight - 1) * state.seedFg[i];
    for (size_t i = 0; i < second.size(); ++i) {
      second[i] += (state.seedWeight - 1) * state.seedBg[i];
    }
  }
  mixtureCostTables(first, second, state.image->palette, state.components, COST_UNIT, state.threads,
                    firstCost, secondCost, &state.image->paletteCells, state.cellsPerComponent);
}

// The seed pixels gathered by row blocks in the same pass, joined in block order.
void scanSeeds(const ITImage& seedImage, CutState* state) {
  CutState& s = *state;
  const int w = s.image->width, h = s.image->height;
  s.seed.resize(static_cast<size_t>(s.image->pixels()));
  s.label.resize(static_cast<size_t>(s.image->pixels()));
  std::vector<std::vector<int>> part(static_cast<size_t>(s.threads));
  parallelChunks(s.threads, h, w, [&](int chunk, long y0, long y1) {
    for (long y = y0; y < y1; ++y) {
      const uint8_t* p8 = static_cast<const uint8_t*>(seedImage.getRow(static_cast<int>(y)));
      for (int x = 0; x < w; ++x, p8 += 4) {
        const long p = y * w + x;
        const uint8_t kind = static_cast<uint8_t>(seeds::kindOf(p8));
        s.seed[p] = kind;
        s.label[p] = kind == seeds::KIND_FOREGROUND ? LABEL_FG : LABEL_BG;
        const int pixel = static_cast<int>(p);
        if (kind != seeds::KIND_UNMARKED) part[chunk].push_back(pixel);
      }
    }
  });
  s.seedPixels.clear();
  for (const std::vector<int>& pixels : part) {
    s.seedPixels.insert(s.seedPixels.end(), pixels.begin(), pixels.end());
  }
  if (s.seedWeight > 1) {
    s.seedFg.assign(s.image->bins(), 0);
    s.seedBg.assign(s.image->bins(), 0);
    for (const int p : s.seedPixels) {
      ++(s.seed[p] == seeds::KIND_FOREGROUND ? s.seedFg : s.seedBg)[s.image->colourId[p]];
    }
  }
}

// The foreground strokes, and the background strokes or every pixel that is not a foreground
// seed. The strokes alone are counted from their pixel list.
void startModels(int backgroundStart, CutState* state) {
  CutState& s = *state;
  const int32_t* colour = s.image->colourId.data();
  if (backgroundStart == START_WEIGHTED) {
    // The background strokes count in full and the unmarked pixels together weigh
    // unmarkedWeight times as much as the strokes, each as much as the others: a stroke pixel
    // counts 16 x (unmarked pixels), an unmarked one 16 x unmarkedWeight x (stroke pixels),
    // rounded (the fit depends only on relative weights; both stay below 2^60 in sum).
    std::vector<int64_t> fg, bg;
    histograms(
        s, [&](long p) { return s.seed[p] == seeds::KIND_FOREGROUND ? 0 : 1; }, &fg, &bg);
    std::vector<int64_t> strokes(s.image->bins(), 0);
    int64_t strokePixels = 0, unmarkedPixels = 0;
    for (const int p : s.seedPixels) {
      if (s.seed[p] != seeds::KIND_BACKGROUND) continue;
      ++strokes[colour[p]];
      ++strokePixels;
    }
    for (size_t i = 0; i < bg.size(); ++i) unmarkedPixels += bg[i] - strokes[i];
    const int64_t perStroke = 16 * std::max<int64_t>(1, unmarkedPixels);
    const int64_t perUnmarked =
        std::llround(16.0 * s.unmarkedWeight * static_cast<double>(strokePixels));
    for (size_t i = 0; i < bg.size(); ++i) {
      fg[i] *= perStroke;
      bg[i] = strokes[i] * perStroke + (bg[i] - strokes[i]) * perUnmarked;
    }
    fitModels(s, std::move(fg), std::move(bg), &s.costFg, &s.costBg);
    return;
  }
  if (backgroundStart != 1) {
    std::vector<int64_t> fg(s.image->bins(), 0), bg(s.image->bins(), 0);
    for (const int p : s.seedPixels) {
      ++(s.seed[p] == seeds::KIND_FOREGROUND ? fg : bg)[colour[p]];
    }
    fitModels(s, std::move(fg), std::move(bg), &s.costFg, &s.costBg);
  } else {
    models(
        s, [&](long p) { return s.seed[p] == seeds::KIND_FOREGROUND ? 0 : 1; }, &s.costFg,
        &s.costBg);
  }
  if (backgroundStart != 2) return;
  // The strokes' models decide which unmarked pixels start in the background model: those
  // whose colour the background strokes explain better than the foreground strokes (the second
  // of the two sets, as the background strokes' weight goes with it).
  const std::vector<int32_t> fg = s.costFg, bg = s.costBg;
  std::vector<int32_t> unused;
  models(
      s,
      [&](long p) {
        return s.seed[p] == seeds::KIND_BACKGROUND ||
                       (s.seed[p] == seeds::KIND_UNMARKED && bg[colour[p]] < fg[colour[p]])
                   ? 1
                   : 2;
      },
      &unused, &s.costBg);
}

void startFromPrevious(CutState* state) {
  CutState& s = *state;
  models(
      s,
      [&](long p) {
        const uint8_t k = s.seed[p];
        return k == seeds::KIND_FOREGROUND   ? 0
               : k == seeds::KIND_BACKGROUND ? 1
                                             : (s.previous[p] != 0 ? 0 : 1);
      },
      &s.costFg, &s.costBg);
}

void applyBox(const seeds::Box& box, CutState* state) {
  CutState& s = *state;
  const int w = s.image->width, h = s.image->height;
  const int x0 = box.x, x1 = box.x + box.width, y0 = box.y, y1 = box.y + box.height;
  std::vector<uint8_t> foreground(static_cast<size_t>(s.threads), 0);
  parallelChunks(s.threads, h, w, [&](int chunk, long y0r, long y1r) {
    for (long y = y0r; y < y1r; ++y) {
      uint8_t* seed = &s.seed[y * w];
      uint8_t* label = &s.label[y * w];
      const bool rowOutside = y < y0 || y >= y1;
      for (int x = 0; x < w; ++x) {
        if (rowOutside || x < x0 || x >= x1) {
          seed[x] = seeds::KIND_BACKGROUND;
          label[x] = LABEL_BG;
        } else if (seed[x] == seeds::KIND_FOREGROUND) {
          foreground[chunk] = 1;
        }
      }
    }
  });
  // The list in raster order again: the box adds the pixels outside it.
  s.seedPixels.clear();
  const long n = s.image->pixels();
  for (long p = 0; p < n; ++p) {
    if (s.seed[p] != seeds::KIND_UNMARKED) s.seedPixels.push_back(static_cast<int>(p));
  }
  s.boxStart = std::find(foreground.begin(), foreground.end(), 1) == foreground.end();
  if (!s.boxStart) return;
  for (long p = 0; p < n; ++p) {
    if (s.seed[p] == seeds::KIND_UNMARKED) s.label[p] = LABEL_FG;
  }
}

void startFromBox(CutState* state) {
  const CutState& s = *state;
  models(
      s, [&](long p) { return s.seed[p] == seeds::KIND_BACKGROUND ? 1 : 0; }, &state->costFg,
      &state->costBg);
}

void refitModels(CutState* state) {
  const CutState& s = *state;
  models(
      s, [&](long p) { return s.label[p] == LABEL_FG ? 0 : 1; }, &state->costFg, &state->costBg);
}

VORNIK_REFINED_END

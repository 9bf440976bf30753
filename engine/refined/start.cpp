// The start of a refined cut: the seeds read from the seed image, the first colour models, and
// the models re-estimated from a labelling between rounds.
#include <vector>

#include "itimage.h"
#include "refined/cutstate.h"
#include "seeds.h"

VORNIK_REFINED_BEGIN

void fitModels(const CutState& state, const std::vector<int64_t>& first,
               const std::vector<int64_t>& second, std::vector<int32_t>* firstCost,
               std::vector<int32_t>* secondCost) {
  mixtureCostTables(first, second, state.image->palette, state.components, COST_UNIT, state.threads,
                    firstCost, secondCost, &state.image->paletteCells);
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
}

// The foreground strokes, and the background strokes or every pixel that is not a foreground
// seed. The strokes alone are counted from their pixel list.
void startModels(int backgroundStart, CutState* state) {
  CutState& s = *state;
  const int32_t* colour = s.image->colourId.data();
  if (backgroundStart != 1) {
    std::vector<int64_t> fg(s.image->bins(), 0), bg(s.image->bins(), 0);
    for (const int p : s.seedPixels) {
      ++(s.seed[p] == seeds::KIND_FOREGROUND ? fg : bg)[colour[p]];
    }
    fitModels(s, fg, bg, &s.costFg, &s.costBg);
  } else {
    models(
        s, [&](long p) { return s.seed[p] == seeds::KIND_FOREGROUND ? 0 : 1; }, &s.costFg,
        &s.costBg);
  }
  if (backgroundStart != 2) return;
  // The strokes' models decide which unmarked pixels start in the background model: those
  // whose colour the background strokes explain better than the foreground strokes.
  const std::vector<int32_t> fg = s.costFg, bg = s.costBg;
  std::vector<int32_t> unused;
  models(
      s,
      [&](long p) {
        return s.seed[p] == seeds::KIND_BACKGROUND ||
                       (s.seed[p] == seeds::KIND_UNMARKED && bg[colour[p]] < fg[colour[p]])
                   ? 0
                   : 2;
      },
      &s.costBg, &unused);
}

void refitModels(CutState* state) {
  const CutState& s = *state;
  models(
      s, [&](long p) { return s.label[p] == LABEL_FG ? 0 : 1; }, &state->costFg, &state->costBg);
}

VORNIK_REFINED_END

/*
 * Frees a picture's three planes and nulls them, so a repeated call frees nothing twice.
 */
#include "graphics/picture.h"

#include "graphics/zeroed_memory.h"

void ReleasePicturePlanes(Picture* picture) {
  if (!picture) return;
  FreeZeroed(picture->pixels);
  FreeZeroed(picture->alpha);
  FreeZeroed(picture->drawAlpha);
  picture->pixels = nullptr;
  picture->alpha = nullptr;
  picture->drawAlpha = nullptr;
}

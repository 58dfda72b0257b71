#ifndef _BE_PRIVATE_SYSTEM_PALETTE_H
#define _BE_PRIVATE_SYSTEM_PALETTE_H

// The system colour map that B_CMAP8 pixels index: a 6x6x6 colour cube at
// 0 to 215 (index 36 r + 6 g + b, each step 51), a ramp of 39 greys from
// black to white at 216 to 254, and B_TRANSPARENT_MAGIC_CMAP8 (255),
// transparent.

#include <GraphicsDefs.h>

namespace BPrivate {

static const int32 kSystemPaletteSize = 256;

// The 256 colours; entry 255 has alpha 0.
const rgb_color* system_palette();

// The opaque entry nearest to the colour, or B_TRANSPARENT_MAGIC_CMAP8 for a
// colour that is more than half transparent.
uint8 nearest_system_palette_index(rgb_color color);

} // namespace BPrivate

#endif

/*
 * Builds a fixed 8-bit palette, a 6 by 6 by 6 colour cube followed by a grey ramp and one
 * transparent entry, and finds the closest entry for a colour.
 */
#include <SystemPalette.h>

namespace BPrivate {

static const int32 kCubeLevels = 6;
static const int32 kCubeStep = 51;
static const int32 kCubeSize = kCubeLevels * kCubeLevels * kCubeLevels;
static const int32 kGreyLevels = B_TRANSPARENT_MAGIC_CMAP8 - kCubeSize;

namespace {

struct Palette
{
	rgb_color colors[kSystemPaletteSize];

	Palette()
	{
		for (int32 i = 0; i < kCubeSize; i++) {
			// Index 100 splits into 2, 4 and 4, giving red 102, green 204 and blue 204.
			colors[i] = {uint8(i / 36 * kCubeStep), uint8(i / 6 % 6 * kCubeStep),
			             uint8(i % 6 * kCubeStep), 255};
		}
		for (int32 i = 0; i < kGreyLevels; i++) {
			// Adding half the divisor rounds to nearest; the ramp runs from exactly 0 to exactly
			// 255.
			uint8 level = uint8((i * 255 + (kGreyLevels - 1) / 2) / (kGreyLevels - 1));
			colors[kCubeSize + i] = {level, level, level, 255};
		}
		colors[B_TRANSPARENT_MAGIC_CMAP8] = {0, 0, 0, 0};
	}
};

} // namespace

const rgb_color* system_palette()
{
	static const Palette sPalette;
	return sPalette.colors;
}

uint8 nearest_system_palette_index(rgb_color color)
{
	if (color.alpha < 128)
		return B_TRANSPARENT_MAGIC_CMAP8;

	const rgb_color* palette = system_palette();
	int32 best = 0;
	int32 bestDistance = INT32_MAX;
	for (int32 i = 0; i < B_TRANSPARENT_MAGIC_CMAP8; i++) {
		int32 red = int32(color.red) - palette[i].red;
		int32 green = int32(color.green) - palette[i].green;
		int32 blue = int32(color.blue) - palette[i].blue;
		int32 distance = red * red + green * green + blue * blue;
		// Ties keep the lower index, so grey 51 resolves to cube entry 43 before the ramp is
		// reached.
		if (distance < bestDistance) {
			best = i;
			bestDistance = distance;
		}
	}
	return uint8(best);
}

} // namespace BPrivate

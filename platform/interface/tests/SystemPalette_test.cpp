// The system colour map: a colour cube, a grey ramp and the transparent entry,
// and the nearest-colour lookup that makes cmap8 icons.

#include <gtest/gtest.h>

#include <SystemPalette.h>

using BPrivate::nearest_system_palette_index;
using BPrivate::system_palette;

TEST(SystemPalette, HoldsTheCubeTheGreysAndTransparency)
{
	const rgb_color* palette = system_palette();
	EXPECT_EQ(palette[0], (rgb_color{0, 0, 0, 255}));
	EXPECT_EQ(palette[36 * 5 + 6 * 2 + 1], (rgb_color{255, 102, 51, 255}));
	EXPECT_EQ(palette[215], (rgb_color{255, 255, 255, 255}));
	EXPECT_EQ(palette[216], (rgb_color{0, 0, 0, 255}));
	EXPECT_EQ(palette[254], (rgb_color{255, 255, 255, 255}));
	for (int i = 217; i < 255; i++) {
		EXPECT_GT(palette[i].red, palette[i - 1].red) << i;
		EXPECT_EQ(palette[i].red, palette[i].green) << i;
		EXPECT_EQ(palette[i].red, palette[i].blue) << i;
	}
	EXPECT_EQ(palette[B_TRANSPARENT_MAGIC_CMAP8].alpha, 0);
}

TEST(SystemPalette, NearestIndexKeepsPaletteColoursAndDropsTransparency)
{
	const rgb_color* palette = system_palette();
	for (int i = 0; i < B_TRANSPARENT_MAGIC_CMAP8; i++)
		EXPECT_EQ(palette[nearest_system_palette_index(palette[i])], palette[i]) << i;

	static const struct
	{
		rgb_color color;
		uint8 index;
	} kCases[] = {
	    {{250, 5, 5, 255}, 36 * 5},
	    {{60, 110, 160, 200}, 36 * 1 + 6 * 2 + 3},
	    // A grey between two cube steps is nearer to the ramp.
	    {{75, 75, 75, 255}, 216 + 11},
	    {{255, 0, 0, 127}, B_TRANSPARENT_MAGIC_CMAP8},
	    {{255, 0, 0, 128}, 36 * 5},
	};
	for (const auto& c : kCases)
		EXPECT_EQ(nearest_system_palette_index(c.color), c.index);
}

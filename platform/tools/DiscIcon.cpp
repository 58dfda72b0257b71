// disc-icon: draws the Deskbar icon, an optical disc with three speed lines
// trailing it, and writes it as an interlaced 8-bit RGBA PNG, 16x16 unless a
// size is given (the desktop's icon theme wants it larger too).
//
//   disc-icon [--size N] FILE
//
// The picture is computed, not painted, so that the committed PNG can be made
// again from this source alone.

#include <math.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

// The picture is laid out on a 16 by 16 grid; other sizes scale it.
const int kGrid = 16;
const int kMaxSize = 1024;
// Each pixel is the mean of kSamples x kSamples points, for smooth edges.
const int kSamples = 8;

struct Color
{
	double red, green, blue, alpha;
};

const double kDiscX = 9.5, kDiscY = 7.5;
const double kDiscRadius = 6.4;
const double kHubRadius = 2.7;
const double kHoleRadius = 1.5;

// The colour at a point of the picture, before the samples are averaged.
Color color_at(double x, double y)
{
	double dx = x - kDiscX, dy = y - kDiscY;
	double r = sqrt(dx * dx + dy * dy);

	if (r < kHoleRadius)
		return {0, 0, 0, 0};
	if (r < kHubRadius) {
		// The clear hub ring around the hole.
		return {0.45, 0.47, 0.52, 1};
	}
	if (r < kDiscRadius - 0.9) {
		// The data side: silver, with a rainbow sheen that turns with the angle.
		double angle = atan2(dy, dx);
		double sheen = 0.5 + 0.5 * cos(2 * angle - 0.8);
		return {0.70 + 0.25 * sheen, 0.74 + 0.14 * sin(angle * 2 + 1.2), 0.84 + 0.12 * (1 - sheen),
		        1};
	}
	if (r < kDiscRadius)
		return {0.30, 0.32, 0.38, 1};

	// Speed lines to the left of the disc, one pixel row each, longest in the
	// middle.
	static const struct
	{
		double top, left;
	} kLines[] = {{3, 1}, {7, 0}, {11, 1}};
	for (const auto& line : kLines) {
		if (y >= line.top && y < line.top + 1 && x >= line.left && x < kDiscX - kDiscRadius + 1.5)
			return {0.95, 0.40, 0.05, 1};
	}
	return {0, 0, 0, 0};
}

std::vector<png_byte> draw(int size)
{
	const double scale = double(kGrid) / size;
	std::vector<png_byte> rgba(size_t(size) * size * 4);
	for (int py = 0; py < size; py++) {
		for (int px = 0; px < size; px++) {
			double red = 0, green = 0, blue = 0, alpha = 0;
			for (int sy = 0; sy < kSamples; sy++) {
				for (int sx = 0; sx < kSamples; sx++) {
					Color c = color_at((px + (sx + 0.5) / kSamples) * scale,
					                   (py + (sy + 0.5) / kSamples) * scale);
					red += c.red * c.alpha;
					green += c.green * c.alpha;
					blue += c.blue * c.alpha;
					alpha += c.alpha;
				}
			}
			png_byte* out = &rgba[(size_t(py) * size + px) * 4];
			// Colours are averaged weighted by alpha, then stored unpremultiplied.
			if (alpha > 0) {
				out[0] = png_byte(lround(red / alpha * 255));
				out[1] = png_byte(lround(green / alpha * 255));
				out[2] = png_byte(lround(blue / alpha * 255));
			}
			out[3] = png_byte(lround(alpha / (kSamples * kSamples) * 255));
		}
	}
	return rgba;
}

struct PngWriter
{
	png_structp png = NULL;
	png_infop info = NULL;
	FILE* file = NULL;

	~PngWriter()
	{
		png_destroy_write_struct(&png, &info);
		if (file != NULL)
			fclose(file);
	}
};

bool write_png(const char* path, int size, std::vector<png_byte>& rgba)
{
	PngWriter writer;
	writer.file = fopen(path, "wb");
	if (writer.file == NULL)
		return false;
	writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
	if (writer.png == NULL)
		return false;
	writer.info = png_create_info_struct(writer.png);
	std::vector<png_bytep> rows(size);
	for (int y = 0; y < size; y++)
		rows[y] = &rgba[size_t(y) * size * 4];
	if (writer.info == NULL || setjmp(png_jmpbuf(writer.png)))
		return false;

	png_init_io(writer.png, writer.file);
	png_set_IHDR(writer.png, writer.info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
	             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	png_set_rows(writer.png, writer.info, rows.data());
	png_write_png(writer.png, writer.info, PNG_TRANSFORM_IDENTITY, NULL);
	if (fclose(writer.file) != 0) {
		writer.file = NULL;
		return false;
	}
	writer.file = NULL;
	return true;
}

// A whole number of pixels from 1 to kMaxSize, else 0.
int parse_size(const char* text)
{
	char* end = NULL;
	long size = strtol(text, &end, 10);
	if (end == text || *end != '\0' || size < 1 || size > kMaxSize)
		return 0;
	return int(size);
}

} // namespace

int main(int argc, char** argv)
{
	const char* usage = "usage: disc-icon [--size N] FILE   (N from 1 to %d, default %d)\n";
	if (argc == 2 && strcmp(argv[1], "--help") == 0) {
		printf(usage, kMaxSize, kGrid);
		return 0;
	}
	int size = kGrid;
	if (argc == 4 && strcmp(argv[1], "--size") == 0)
		size = parse_size(argv[2]);
	else if (argc != 2)
		size = 0;
	if (size == 0) {
		fprintf(stderr, usage, kMaxSize, kGrid);
		return 2;
	}
	const char* path = argv[argc - 1];
	std::vector<png_byte> rgba = draw(size);
	if (!write_png(path, size, rgba)) {
		fprintf(stderr, "disc-icon: cannot write %s\n", path);
		return 1;
	}
	return 0;
}

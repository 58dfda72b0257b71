// The committed Deskbar icon is what disc-icon draws, in the form the view
// decodes: 16x16, 8-bit RGBA, interlaced. Larger sizes, for the desktop's
// icon theme, are the same picture.

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SupportDefs.h>

#include "ImageRun.h"

namespace {

struct Decoded
{
	uint32 width = 0, height = 0;
	int bitDepth = 0, colorType = 0, interlace = 0;
	std::vector<png_byte> rgba;
};

uint32 big_endian(const std::string& bytes, size_t at)
{
	return uint32(uint8(bytes[at])) << 24 | uint32(uint8(bytes[at + 1])) << 16 |
	       uint32(uint8(bytes[at + 2])) << 8 | uint8(bytes[at + 3]);
}

Decoded decode(const std::string& path)
{
	Decoded decoded;
	std::ifstream in(path, std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The header chunk comes first: signature (8), length (4), "IHDR" (4).
	if (bytes.size() < 29 || bytes.compare(12, 4, "IHDR") != 0) {
		ADD_FAILURE() << path << " is no PNG";
		return decoded;
	}
	decoded.width = big_endian(bytes, 16);
	decoded.height = big_endian(bytes, 20);
	decoded.bitDepth = uint8(bytes[24]);
	decoded.colorType = uint8(bytes[25]);
	decoded.interlace = uint8(bytes[28]);

	png_image image = {};
	image.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
		ADD_FAILURE() << path << ": " << image.message;
		return decoded;
	}
	image.format = PNG_FORMAT_RGBA;
	decoded.rgba.resize(PNG_IMAGE_SIZE(image));
	if (!png_image_finish_read(&image, NULL, decoded.rgba.data(), 0, NULL))
		ADD_FAILURE() << path << ": " << image.message;
	return decoded;
}

// A scratch PNG path, removed again when the test ends.
struct ScratchPng
{
	ScratchPng()
	{
		int fd = mkstemps(path, 4);
		EXPECT_GE(fd, 0);
		close(fd);
		unlink(path);
	}
	~ScratchPng() { unlink(path); }
	char path[32] = "/tmp/disc-icon-XXXXXX.png";
};

// One pixel's RGBA, at a point of the 16 by 16 grid that the picture is laid
// out on.
std::vector<png_byte> pixel_at(const Decoded& icon, double gridX, double gridY)
{
	size_t x = size_t(gridX * icon.width / 16), y = size_t(gridY * icon.height / 16);
	size_t at = (y * icon.width + x) * 4;
	return {icon.rgba.begin() + long(at), icon.rgba.begin() + long(at) + 4};
}

} // namespace

TEST(DiscIcon, CommittedIconIsTheGeneratorsOutput)
{
	char path[] = "/tmp/disc-icon-XXXXXX.png";
	int fd = mkstemps(path, 4);
	ASSERT_GE(fd, 0);
	close(fd);
	ProgramResult result = RunProgram({BuiltProgram("disc-icon"), path});
	ASSERT_EQ(result.status, 0) << result.err;

	Decoded generated = decode(path);
	Decoded committed = decode(SourcePath("app/DeskbarIcon.png"));
	unlink(path);

	for (const Decoded* icon : {&generated, &committed}) {
		EXPECT_EQ(icon->width, 16u);
		EXPECT_EQ(icon->height, 16u);
		EXPECT_EQ(icon->bitDepth, 8);
		EXPECT_EQ(icon->colorType, PNG_COLOR_TYPE_RGBA);
		EXPECT_EQ(icon->interlace, PNG_INTERLACE_ADAM7);
	}
	EXPECT_EQ(committed.rgba, generated.rgba);
	// The hole in the middle of the disc lets the shelf show through.
	ASSERT_EQ(committed.rgba.size(), 16u * 16 * 4);
	EXPECT_EQ(committed.rgba[(7 * 16 + 9) * 4 + 3], 0);
}

TEST(DiscIcon, EachSizeIsTheSamePictureScaled)
{
	ScratchPng small;
	ASSERT_EQ(RunProgram({BuiltProgram("disc-icon"), "--size", "16", small.path}).status, 0);
	Decoded reference = decode(SourcePath("app/DeskbarIcon.png"));
	EXPECT_EQ(decode(small.path).rgba, reference.rgba);

	for (uint32 size : {22u, 32u, 48u, 256u}) {
		SCOPED_TRACE(size);
		ScratchPng png;
		ProgramResult result =
		    RunProgram({BuiltProgram("disc-icon"), "--size", std::to_string(size), png.path});
		ASSERT_EQ(result.status, 0) << result.err;
		Decoded icon = decode(png.path);
		ASSERT_EQ(icon.width, size);
		ASSERT_EQ(icon.height, size);
		ASSERT_EQ(icon.rgba.size(), size_t(size) * size * 4);
		EXPECT_EQ(icon.interlace, PNG_INTERLACE_ADAM7);

		// The hole, the silver data side, the dark rim, a speed line and the
		// empty corner sit where they sit on the small icon.
		EXPECT_EQ(pixel_at(icon, 9.5, 7.5)[3], 0);
		EXPECT_EQ(pixel_at(icon, 13.5, 7.5)[3], 255);
		EXPECT_GT(pixel_at(icon, 13.5, 7.5)[0], 170);
		std::vector<png_byte> rim = pixel_at(icon, 15.45, 7.5);
		EXPECT_EQ(std::vector<png_byte>(rim.begin(), rim.begin() + 3),
		          (std::vector<png_byte>{77, 82, 97}));
		EXPECT_GT(rim[3], 0);
		EXPECT_EQ(pixel_at(icon, 1.5, 7.5), (std::vector<png_byte>{242, 102, 13, 255}));
		EXPECT_EQ(pixel_at(icon, 0.2, 15.8)[3], 0);

		// Shrunk back to 16 by 16, its coverage is the small icon's, but for
		// the finer sampling of the edges.
		uint32 block = size / 16;
		if (block * 16 != size)
			continue;
		int worst = 0;
		for (uint32 y = 0; y < 16; y++) {
			for (uint32 x = 0; x < 16; x++) {
				int sum = 0;
				for (uint32 dy = 0; dy < block; dy++)
					for (uint32 dx = 0; dx < block; dx++)
						sum += icon.rgba[((y * block + dy) * size + x * block + dx) * 4 + 3];
				int mean = sum / int(block * block);
				worst = std::max(worst, abs(mean - reference.rgba[(y * 16 + x) * 4 + 3]));
			}
		}
		EXPECT_LE(worst, 24);
	}
}

TEST(DiscIcon, ABadSizeIsAUsageErrorAndWritesNothing)
{
	// FILE stands for the scratch file's path.
	const std::vector<std::vector<std::string>> kArguments = {
	    {},
	    {"--size", "0", "FILE"},
	    {"--size", "-16", "FILE"},
	    {"--size", "16px", "FILE"},
	    {"--size", "", "FILE"},
	    {"--size", "1025", "FILE"},
	    {"--size", "99999999999999999999", "FILE"},
	    {"--size", "FILE"},
	    {"--big", "32", "FILE"},
	    {"FILE", "FILE"},
	};
	for (const auto& arguments : kArguments) {
		ScratchPng png;
		std::vector<std::string> argv = {BuiltProgram("disc-icon")};
		for (const std::string& argument : arguments)
			argv.push_back(argument == "FILE" ? png.path : argument);
		SCOPED_TRACE(testing::PrintToString(argv));
		ProgramResult result = RunProgram(argv);
		EXPECT_EQ(result.status, 2);
		EXPECT_NE(result.err.find("usage: disc-icon [--size N] FILE"), std::string::npos)
		    << result.err;
		EXPECT_NE(access(png.path, F_OK), 0);
	}
}

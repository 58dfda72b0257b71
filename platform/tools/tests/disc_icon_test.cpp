// The committed Deskbar icon is what disc-icon draws, in the form the view
// decodes: 16x16, 8-bit RGBA, interlaced.

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include <SupportDefs.h>

#include "image_run.h"

namespace {

// The header fields are taken from the file's own bytes, because rgba is converted on reading and
// no longer tells how the file stored its pixels.
struct Decoded
{
	uint32 width = 0, height = 0;
	int bitDepth = 0, colorType = 0, interlace = 0;
	std::vector<png_byte> rgba;
};

// The uint8 casts stop bytes above 0x7f from being sign-extended. The caller must make sure that
// at + 3 is within bytes; 0, 0, 0, 16 gives 16.
uint32 big_endian(const std::string& bytes, size_t at)
{
	return uint32(uint8(bytes[at])) << 24 | uint32(uint8(bytes[at + 1])) << 16 |
	       uint32(uint8(bytes[at + 2])) << 8 | uint8(bytes[at + 3]);
}

// Failures are recorded without ending the test, and the result then holds only what was filled in
// so far.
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
	// The format must be set before PNG_IMAGE_SIZE, which computes the buffer from it: 16 * 16 * 4
	// = 1024 bytes for the icon.
	image.format = PNG_FORMAT_RGBA;
	decoded.rgba.resize(PNG_IMAGE_SIZE(image));
	if (!png_image_finish_read(&image, NULL, decoded.rgba.data(), 0, NULL))
		ADD_FAILURE() << path << ": " << image.message;
	return decoded;
}

} // namespace

TEST(DiscIcon, CommittedIconIsTheGeneratorsOutput)
{
	char path[] = "/tmp/disc-icon-XXXXXX.png";
	// The 4 is the length of ".png", which mkstemps leaves alone while it fills in the X's before
	// it.
	int fd = mkstemps(path, 4);
	ASSERT_GE(fd, 0);
	close(fd);
	ProgramResult result = run_program({built_program("disc-icon"), path});
	ASSERT_EQ(result.status, 0) << result.err;

	Decoded generated = decode(path);
	Decoded committed = decode(source_path("app/DeskbarIcon.png"));
	unlink(path);

	for (const Decoded* icon : {&generated, &committed}) {
		EXPECT_EQ(icon->width, 16u);
		EXPECT_EQ(icon->height, 16u);
		EXPECT_EQ(icon->bitDepth, 8);
		EXPECT_EQ(icon->colorType, PNG_COLOR_TYPE_RGBA);
		EXPECT_EQ(icon->interlace, PNG_INTERLACE_ADAM7);
	}
	// Decoded pixels are compared, not file bytes, so a different compression of the same picture
	// still passes.
	EXPECT_EQ(committed.rgba, generated.rgba);
	// The hole in the middle of the disc lets the shelf show through.
	ASSERT_EQ(committed.rgba.size(), 16u * 16 * 4);
	// Column 9 of row 7 is pixel 121, whose alpha is byte 121 * 4 + 3 = 487.
	EXPECT_EQ(committed.rgba[(7 * 16 + 9) * 4 + 3], 0);
}

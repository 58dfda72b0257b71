// The program file carries the resources that the Be world expects of an
// application, in the platform's resource format.

#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include <Bitmap.h>
#include <DataIO.h>
#include <File.h>
#include <Resources.h>
#include <SystemPalette.h>
#include <TranslationUtils.h>

#include "ImageRun.h"

namespace {

std::string Resource(BResources& resources, type_code type, int32 id, const char* name)
{
	size_t size = 0;
	const void* byId = resources.LoadResource(type, id, &size);
	if (byId == NULL)
		return "(missing)";
	size_t sizeByName = 0;
	EXPECT_EQ(resources.LoadResource(type, name, &sizeByName), byId) << name;
	return std::string(static_cast<const char*>(byId), size);
}

} // namespace

TEST(ProgramFile, CarriesTheApplicationsResources)
{
	BFile file(BuiltProgram("Velarion").c_str(), B_READ_ONLY);
	ASSERT_EQ(file.InitCheck(), B_OK);
	BResources resources(&file);
	ASSERT_EQ(resources.InitCheck(), B_OK);

	EXPECT_EQ(Resource(resources, 'MIMS', 1, "BEOS:APP_SIG"),
	          std::string("application/x-vnd.Velarion\0", 27));
	EXPECT_EQ(Resource(resources, 'MIMS', 2, "BEOS:TYPE"),
	          std::string("application/x-vnd.Be-elfexecutable\0", 35));
	EXPECT_EQ(Resource(resources, 'APPF', 1, "BEOS:APP_FLAGS"), std::string(4, '\0'));
	EXPECT_EQ(Resource(resources, 'APPV', 1, "BEOS:APP_VERSION"), std::string(680, '\0'));

	// The Deskbar icon is the PNG itself; the two application icons are it in
	// the system colour map, the large one at twice the size.
	std::string png = Resource(resources, 'MSGG', 123, "Deskbar Icon");
	BMemoryIO stream(png.data(), png.size());
	std::unique_ptr<BBitmap> owned(BTranslationUtils::GetBitmap(&stream));
	const BBitmap* bitmap = owned.get();
	ASSERT_NE(bitmap, nullptr);
	ASSERT_EQ(bitmap->Bounds(), BRect(0, 0, 15, 15));
	ASSERT_EQ(bitmap->ColorSpace(), B_RGBA32);
	// Be order: blue, green, red, alpha.
	auto colour = [bitmap](int x, int y) {
		const uint8* p = static_cast<const uint8*>(bitmap->Bits()) +
		                 ptrdiff_t{y} * bitmap->BytesPerRow() + ptrdiff_t{x} * 4;
		return rgb_color{p[2], p[1], p[0], p[3]};
	};

	std::string small = Resource(resources, 'MICN', 101, "BEOS:M:STD_ICON");
	std::string large = Resource(resources, 'ICON', 101, "BEOS:L:STD_ICON");
	ASSERT_EQ(small.size(), 256u);
	ASSERT_EQ(large.size(), 1024u);
	for (int y = 0; y < 32; y++) {
		for (int x = 0; x < 32; x++) {
			uint8 index = BPrivate::nearest_system_palette_index(colour(x / 2, y / 2));
			ASSERT_EQ(uint8(large[y * 32 + x]), index) << x << "," << y;
			if (x % 2 == 0 && y % 2 == 0) {
				ASSERT_EQ(uint8(small[(y / 2) * 16 + x / 2]), index) << x << "," << y;
			}
		}
	}
	// The disc's hole is transparent in all three.
	EXPECT_EQ(uint8(small[7 * 16 + 9]), B_TRANSPARENT_MAGIC_CMAP8);
}

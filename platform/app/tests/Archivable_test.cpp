/*
 * Checks how archives carry class names: Archive writes the name of the object's real class,
 * validate_instantiation looks for a name among those stored, and the base Instantiate makes no
 * object.
 */
#include <gtest/gtest.h>

#include <Archivable.h>
#include <Message.h>

namespace velarion_archive_test {

class Shape : public BArchivable
{
};
class RoundShape : public Shape
{
};

TEST(Archivable, ArchiveNamesTheMostDerivedClass)
{
	RoundShape round;
	// Archived through a base reference, so the expected name can only come from the object's
	// dynamic type.
	const Shape& asShape = round;
	BMessage archive;
	ASSERT_EQ(B_OK, asShape.Archive(&archive));

	const char* name = NULL;
	ASSERT_EQ(B_OK, archive.FindString("class", 0, &name));
	EXPECT_STREQ("velarion_archive_test::RoundShape", name);
	// There is one name only: the intermediate class Shape adds none of its own.
	EXPECT_NE(B_OK, archive.FindString("class", 1, &name));
	EXPECT_EQ(B_BAD_VALUE, round.Archive(NULL));
}

TEST(Archivable, ValidationAcceptsAnyOfTheArchivedClassNames)
{
	BMessage archive;
	archive.AddString("class", "DeskbarView");
	archive.AddString("class", "VelarionDeskbarView");

	struct Case
	{
		BMessage* archive;
		const char* name;
		bool valid;
	};
	BMessage empty;
	BMessage wrongType;
	// The field has the right name but holds an integer, so it must not count as a class name.
	wrongType.AddInt32("class", 1);
	const Case cases[] = {
	    {&archive, "DeskbarView", true},
	    {&archive, "VelarionDeskbarView", true},
	    {&archive, "Velarion", false},
	    {&archive, "deskbarview", false},
	    {&archive, NULL, false},
	    {&empty, "DeskbarView", false},
	    {&wrongType, "DeskbarView", false},
	    {NULL, "DeskbarView", false},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(c.valid, validate_instantiation(c.archive, c.name))
		    << (c.name != NULL ? c.name : "(null)");
	}
}

TEST(Archivable, TheBaseClassInstantiatesNothing)
{
	BMessage archive;
	archive.AddString("class", "BArchivable");
	EXPECT_EQ(nullptr, BArchivable::Instantiate(&archive));
}

} // namespace velarion_archive_test

/*
 * Checks the translation between raw_device_command records and the sg_io_hdr_t requests of
 * Linux's SG interface, without a real drive. Record supplies a valid command that the tests alter
 * field by field. make_pass_through_request turns it into a request, and take_pass_through_outcome
 * writes the request's result back into the record. The remaining tests cover the geometry, the
 * sense data parser, and MediaWatch, which gathers media status from finished requests until it is
 * asked.
 */
#include <ScsiPassThrough.h>

#include <CAM.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace BPrivate;

namespace {

// A valid six-byte INQUIRY as the starting point, whose allocation length 0x24 equals the 36 bytes
// of data. The command points into the record's own buffers, so a copied Record would still refer
// to the buffers of the first.
struct Record
{
	Record()
	{
		memset(&command, 0, sizeof(command));
		const uint8 inquiry[] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
		memcpy(command.command, inquiry, sizeof(inquiry));
		command.command_length = sizeof(inquiry);
		command.flags = B_RAW_DEVICE_DATA_IN | B_RAW_DEVICE_SHORT_READ_VALID;
		command.data = data;
		command.data_length = sizeof(data);
		command.sense_data = sense;
		command.sense_data_length = sizeof(sense);
		command.timeout = 60000000;
	}

	raw_device_command command;
	uint8 data[36] = {};
	uint8 sense[32] = {};
};

} // namespace

TEST(ScsiPassThrough, RequestCarriesTheRecord)
{
	Record record;
	sg_io_hdr_t request;
	// The filler makes any field that the function leaves unset show up, notably flags and
	// iovec_count, which must come out as 0.
	memset(&request, 0xAA, sizeof(request));
	ASSERT_EQ(make_pass_through_request(record.command, request), 0);
	EXPECT_EQ(request.interface_id, 'S');
	EXPECT_EQ(request.cmdp, record.command.command);
	EXPECT_EQ(request.cmd_len, 6);
	EXPECT_EQ(request.dxfer_direction, SG_DXFER_FROM_DEV);
	EXPECT_EQ(request.dxferp, record.data);
	EXPECT_EQ(request.dxfer_len, 36u);
	EXPECT_EQ(request.sbp, record.sense);
	EXPECT_EQ(request.mx_sb_len, 32);
	EXPECT_EQ(request.timeout, 60000u);
	EXPECT_EQ(request.flags, 0u);
	EXPECT_EQ(request.iovec_count, 0);
}

TEST(ScsiPassThrough, DirectionAndTimeout)
{
	struct Case
	{
		const char* name;
		uint8 flags;
		size_t dataLength;
		// Microseconds here, milliseconds in the request. A part of a millisecond rounds up, so
		// 1001 becomes 2 and 1 becomes 1 instead of 0. A time-out of 0 gives 60000, and one too
		// long for the field is held at UINT_MAX.
		bigtime_t timeout;
		int direction;
		unsigned int milliseconds;
	} cases[] = {
	    {"data in", B_RAW_DEVICE_DATA_IN, 36, 60000000, SG_DXFER_FROM_DEV, 60000},
	    {"data out", 0, 36, 60000000, SG_DXFER_TO_DEV, 60000},
	    {"no data", 0, 0, 60000000, SG_DXFER_NONE, 60000},
	    {"no data, flagged in", B_RAW_DEVICE_DATA_IN, 0, 60000000, SG_DXFER_NONE, 60000},
	    {"time-out rounded up", 0, 0, 1001, SG_DXFER_NONE, 2},
	    {"time-out of one microsecond", 0, 0, 1, SG_DXFER_NONE, 1},
	    {"no time-out", 0, 0, 0, SG_DXFER_NONE, 60000},
	    {"time-out too long", 0, 0, INT64_MAX, SG_DXFER_NONE, UINT_MAX},
	};
	for (const Case& c : cases) {
		Record record;
		record.command.flags = c.flags;
		record.command.data_length = c.dataLength;
		// A null pointer is accepted only together with a length of zero; the next test has the
		// same pointer with 36 bytes refused.
		if (c.dataLength == 0)
			record.command.data = NULL;
		record.command.timeout = c.timeout;
		sg_io_hdr_t request;
		ASSERT_EQ(make_pass_through_request(record.command, request), 0) << c.name;
		EXPECT_EQ(request.dxfer_direction, c.direction) << c.name;
		EXPECT_EQ(request.dxfer_len, c.dataLength) << c.name;
		EXPECT_EQ(request.timeout, c.milliseconds) << c.name;
	}
}

TEST(ScsiPassThrough, RecordsThatCannotBeCarriedAreRefused)
{
	struct Case
	{
		const char* name;
		// Spoils one field of an otherwise valid record, so a refusal can be due to that field
		// alone.
		void (*change)(raw_device_command&);
	} cases[] = {
	    {"no command", [](raw_device_command& c) { c.command_length = 0; }},
	    {"command of 17 bytes", [](raw_device_command& c) { c.command_length = 17; }},
	    {"length without data", [](raw_device_command& c) { c.data = NULL; }},
	    {"length without sense area", [](raw_device_command& c) { c.sense_data = NULL; }},
	    {"4 GB of data", [](raw_device_command& c) { c.data_length = size_t(UINT_MAX) + 1; }},
	};
	for (const Case& c : cases) {
		Record record;
		c.change(record.command);
		sg_io_hdr_t request;
		EXPECT_EQ(make_pass_through_request(record.command, request), B_BAD_VALUE) << c.name;
	}
}

// The SCSI status is passed on unchanged, while the CAM status tells how the transport fared. A
// busy drive (0x08) thus still counts as a completed request, and driver status 0x08, which only
// says that sense data is present, is no error. Time-outs, a missing connection and other adapter
// or driver errors each map to a CAM code.
TEST(ScsiPassThrough, OutcomeBecomesScsiAndCamStatus)
{
	struct Case
	{
		const char* name;
		unsigned char status;
		unsigned short hostStatus;
		unsigned short driverStatus;
		// Bytes of the 36 that were not moved: 8 means that 28 arrived. Anything above zero in
		// these cases yields CAM_DATA_RUN_ERR, even beside a check condition.
		int resid;
		uint8 scsiStatus;
		uint8 camStatus;
	} cases[] = {
	    {"whole transfer", 0x00, 0, 0, 0, 0x00, CAM_REQ_CMP},
	    {"check condition with sense", 0x02, 0, 0x08, 0, 0x02, CAM_REQ_CMP},
	    {"check condition, nothing moved", 0x02, 0, 0x08, 36, 0x02, CAM_DATA_RUN_ERR},
	    {"short read", 0x00, 0, 0, 8, 0x00, CAM_DATA_RUN_ERR},
	    {"busy drive", 0x08, 0, 0, 0, 0x08, CAM_REQ_CMP},
	    {"status 0x28", 0x28, 0, 0, 0, 0x28, CAM_REQ_CMP},
	    {"adapter time-out", 0x00, 0x03, 0, 0, 0x00, CAM_CMD_TIMEOUT},
	    {"driver time-out", 0x00, 0, 0x06, 0, 0x00, CAM_CMD_TIMEOUT},
	    {"no connection", 0x00, 0x01, 0, 0, 0x00, CAM_DEV_NOT_THERE},
	    {"adapter error", 0x00, 0x07, 0, 0, 0x00, CAM_REQ_CMP_ERR},
	    {"driver error", 0x00, 0, 0x04, 0, 0x00, CAM_REQ_CMP_ERR},
	};
	for (const Case& c : cases) {
		Record record;
		sg_io_hdr_t request;
		// The request is built first so that its transfer length is the record's 36 bytes; the
		// fields a driver would fill in are set afterwards.
		ASSERT_EQ(make_pass_through_request(record.command, request), 0);
		request.status = c.status;
		// The SG header also carries the status shifted right by one bit, so 0x02 becomes 0x01 and
		// 0x28 becomes 0x14.
		request.masked_status = static_cast<unsigned char>((c.status >> 1) & 0x7F);
		request.host_status = c.hostStatus;
		request.driver_status = c.driverStatus;
		request.resid = c.resid;
		take_pass_through_outcome(request, record.command);
		EXPECT_EQ(record.command.scsi_status, c.scsiStatus) << c.name;
		EXPECT_EQ(record.command.cam_status, c.camStatus) << c.name;
	}
}

TEST(ScsiPassThrough, GeometryReportsThePeripheralType)
{
	device_geometry geometry;
	pass_through_geometry(5, geometry);
	EXPECT_EQ(geometry.device_type, B_CD);
	EXPECT_EQ(geometry.bytes_per_sector, 2048u);
	// The same structure is used again, so the second call must overwrite the B_CD left by the
	// first.
	pass_through_geometry(0, geometry);
	EXPECT_EQ(geometry.device_type, B_DISK);
}

TEST(ScsiPassThrough, AnswersTellTheMediaStatus)
{
	// Sense data as a drive writes it: fixed (0x70) or descriptor (0x72).
	struct Answer
	{
		unsigned char status;
		unsigned char format;
		unsigned char key;
		unsigned char code;
	};
	const Answer good = {0x00, 0, 0, 0};
	const Answer changed = {0x02, 0x70, 0x06, 0x28};
	const Answer changedDescriptor = {0x02, 0x72, 0x06, 0x28};
	const Answer noMedium = {0x02, 0x70, 0x02, 0x3A};
	const Answer reset = {0x02, 0x70, 0x06, 0x29};
	const Answer illegal = {0x02, 0x70, 0x05, 0x20};
	// A status that is not CHECK CONDITION: whatever the area holds is old.
	const Answer stale = {0x00, 0x70, 0x06, 0x28};
	struct Case
	{
		const char* name;
		std::vector<Answer> answers;
		// Take reports a change once and then returns to B_OK, but a missing medium is reported
		// again and again. A later good answer does not clear it; a change does, as the last case
		// shows.
		std::vector<status_t> statuses; // asked after the answers, in turn
	} cases[] = {
	    {"nothing seen", {good, illegal, reset, stale}, {B_OK}},
	    {"a change, told once", {changed, good}, {B_DEV_MEDIA_CHANGED, B_OK}},
	    {"two changes, told once", {changed, changedDescriptor}, {B_DEV_MEDIA_CHANGED, B_OK}},
	    {"no medium, until a change", {noMedium, good}, {B_DEV_NO_MEDIA, B_DEV_NO_MEDIA}},
	    {"a disc put in", {noMedium, changed}, {B_DEV_MEDIA_CHANGED, B_OK}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		MediaWatch watch;
		for (const Answer& answer : c.answers) {
			unsigned char sense[18] = {};
			sense[0] = answer.format;
			// Descriptor sense has the key in byte 1 and the code in byte 2; fixed sense has them
			// in bytes 2 and 12.
			sense[answer.format == 0x72 ? 1 : 2] = answer.key;
			sense[answer.format == 0x72 ? 2 : 12] = answer.code;
			sg_io_hdr_t request;
			memset(&request, 0, sizeof(request));
			request.status = answer.status;
			request.sbp = sense;
			// A format of 0 marks an answer without sense data, so no sense bytes are reported as
			// written.
			request.sb_len_wr = answer.format != 0 ? sizeof(sense) : 0;
			watch.See(request);
		}
		for (status_t expected : c.statuses)
			EXPECT_EQ(watch.Take(), expected);
	}
}

TEST(ScsiPassThrough, SenseCodesOfEachFormat)
{
	// A UNIT ATTENTION (key 6, ASC 0x28) in each layout, and areas too short
	// to hold the fields or of another format.
	const uint8 fixed[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28};
	// 0xF0 is 0x70 with the valid bit on top, and only the low four bits of 0x36 are the key,
	// which gives 6.
	const uint8 fixedValid[18] = {0xF0, 0, 0x36, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28};
	const uint8 deferred[18] = {0x71, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28};
	const uint8 descriptor[8] = {0x72, 0x06, 0x28};
	const uint8 descriptorDeferred[8] = {0x73, 0x66, 0x28};
	const uint8 vendor[18] = {0x7F, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28};
	struct Case
	{
		const char* name;
		const uint8* sense;
		// The fixed layout needs 13 bytes, because the code is at index 12; the descriptor layout
		// needs 3.
		size_t length;
		bool found;
	} cases[] = {
	    {"fixed", fixed, sizeof(fixed), true},
	    {"fixed, valid bit set, high key bits", fixedValid, sizeof(fixedValid), true},
	    {"fixed, deferred", deferred, sizeof(deferred), true},
	    {"fixed, cut before the code", fixed, 12, false},
	    {"fixed, just the code", fixed, 13, true},
	    {"descriptor", descriptor, sizeof(descriptor), true},
	    {"descriptor, deferred, high key bits", descriptorDeferred, sizeof(descriptorDeferred),
	     true},
	    {"descriptor, three bytes", descriptor, 3, true},
	    {"descriptor, cut", descriptor, 2, false},
	    {"another format", vendor, sizeof(vendor), false},
	    {"no area", NULL, 18, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The filler shows that a failed call leaves both outputs untouched.
		uint8 key = 0xAA;
		uint8 code = 0xAA;
		EXPECT_EQ(get_sense_codes(c.sense, c.length, &key, &code), c.found);
		EXPECT_EQ(key, c.found ? 0x06 : 0xAA);
		EXPECT_EQ(code, c.found ? 0x28 : 0xAA);
	}
}

#include <DataIO.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

namespace {

const size_t kDefaultBlockSize = 256;

// The new position for a Seek, or B_BAD_VALUE when it would lie before the start
// or the mode is unknown. Seeking past the end is allowed, as with files.
off_t resolve_seek(off_t current, off_t end, off_t position, uint32 seekMode)
{
	off_t base;
	switch (seekMode) {
	case SEEK_SET:
		base = 0;
		break;
	case SEEK_CUR:
		base = current;
		break;
	case SEEK_END:
		base = end;
		break;
	default:
		return B_BAD_VALUE;
	}
	off_t result;
	if (__builtin_add_overflow(base, position, &result) || result < 0)
		return B_BAD_VALUE;
	return result;
}

// Reads from the first length bytes of data, as ReadAt does: nothing at or
// past the end.
ssize_t read_buffer(const char* data, size_t length, off_t position, void* buffer, size_t size)
{
	if (buffer == NULL || position < 0)
		return B_BAD_VALUE;
	if ((uint64)position >= length)
		return 0;
	size = std::min(size, length - (size_t)position);
	size = std::min(size, (size_t)std::numeric_limits<ssize_t>::max());
	memcpy(buffer, data + position, size);
	return (ssize_t)size;
}

// Repeats a transfer until size bytes have moved. A transfer of nothing means
// the stream has ended (or is full) and becomes shortStatus.
template <typename Transfer>
status_t transfer_exactly(size_t size, size_t* _bytesMoved, status_t shortStatus, Transfer transfer)
{
	size_t done = 0;
	status_t status = B_OK;
	while (done < size) {
		ssize_t moved = transfer(done);
		if (moved <= 0) {
			status = moved < 0 ? (status_t)moved : shortStatus;
			break;
		}
		done += (size_t)moved;
	}
	if (_bytesMoved != NULL)
		*_bytesMoved = done;
	return status;
}

} // namespace

#pragma mark - BDataIO

BDataIO::BDataIO() {}

BDataIO::~BDataIO() {}

ssize_t BDataIO::Read(void*, size_t)
{
	return B_NOT_SUPPORTED;
}

ssize_t BDataIO::Write(const void*, size_t)
{
	return B_NOT_SUPPORTED;
}

status_t BDataIO::Flush()
{
	return B_OK;
}

status_t BDataIO::ReadExactly(void* buffer, size_t size, size_t* _bytesRead)
{
	uint8* out = static_cast<uint8*>(buffer);
	return transfer_exactly(size, _bytesRead, B_PARTIAL_READ,
	                        [&](size_t done) { return Read(out + done, size - done); });
}

status_t BDataIO::WriteExactly(const void* buffer, size_t size, size_t* _bytesWritten)
{
	const uint8* in = static_cast<const uint8*>(buffer);
	return transfer_exactly(size, _bytesWritten, B_PARTIAL_WRITE,
	                        [&](size_t done) { return Write(in + done, size - done); });
}

#pragma mark - BPositionIO

BPositionIO::BPositionIO() {}

BPositionIO::~BPositionIO() {}

ssize_t BPositionIO::Read(void* buffer, size_t size)
{
	off_t position = Position();
	if (position < 0)
		return (ssize_t)position;
	ssize_t read = ReadAt(position, buffer, size);
	if (read > 0)
		Seek(read, SEEK_CUR);
	return read;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size)
{
	off_t position = Position();
	if (position < 0)
		return (ssize_t)position;
	ssize_t written = WriteAt(position, buffer, size);
	if (written > 0)
		Seek(written, SEEK_CUR);
	return written;
}

status_t BPositionIO::SetSize(off_t)
{
	return B_ERROR;
}

status_t BPositionIO::GetSize(off_t* size) const
{
	if (size == NULL)
		return B_BAD_VALUE;
	// Seek is not const, but finding the end and coming back leaves the
	// stream as it was.
	BPositionIO* self = const_cast<BPositionIO*>(this);
	off_t current = Position();
	if (current < 0)
		return (status_t)current;
	off_t end = self->Seek(0, SEEK_END);
	if (end < 0)
		return (status_t)end;
	off_t back = self->Seek(current, SEEK_SET);
	if (back < 0)
		return (status_t)back;
	*size = end;
	return B_OK;
}

#pragma mark - BMemoryIO

BMemoryIO::BMemoryIO(void* data, size_t length)
    : fReadOnly(false), fBuffer(static_cast<char*>(data)), fLength(length), fBufferSize(length),
      fPosition(0)
{
}

BMemoryIO::BMemoryIO(const void* data, size_t length)
    : fReadOnly(true), fBuffer(const_cast<char*>(static_cast<const char*>(data))), fLength(length),
      fBufferSize(length), fPosition(0)
{
}

BMemoryIO::~BMemoryIO() {}

ssize_t BMemoryIO::ReadAt(off_t position, void* buffer, size_t size)
{
	return read_buffer(fBuffer, fLength, position, buffer, size);
}

ssize_t BMemoryIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (fReadOnly)
		return B_NOT_ALLOWED;
	if (buffer == NULL || position < 0)
		return B_BAD_VALUE;
	// The buffer is the caller's and cannot grow: a write stops at its end.
	if ((uint64)position >= fBufferSize)
		return 0;
	size = std::min(size, fBufferSize - (size_t)position);
	size = std::min(size, (size_t)std::numeric_limits<ssize_t>::max());
	memcpy(fBuffer + position, buffer, size);
	fLength = std::max(fLength, (size_t)position + size);
	return (ssize_t)size;
}

off_t BMemoryIO::Seek(off_t position, uint32 seekMode)
{
	off_t result = resolve_seek((off_t)fPosition, (off_t)fLength, position, seekMode);
	if (result >= 0)
		fPosition = (size_t)result;
	return result;
}

off_t BMemoryIO::Position() const
{
	return (off_t)fPosition;
}

status_t BMemoryIO::SetSize(off_t size)
{
	if (fReadOnly)
		return B_NOT_ALLOWED;
	if (size < 0 || (uint64)size > fBufferSize)
		return B_BAD_VALUE;
	fLength = (size_t)size;
	return B_OK;
}

#pragma mark - BMallocIO

BMallocIO::BMallocIO()
    : fBlockSize(kDefaultBlockSize), fMallocSize(0), fLength(0), fData(NULL), fPosition(0)
{
}

BMallocIO::~BMallocIO()
{
	free(fData);
}

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size)
{
	return read_buffer(fData, fLength, position, buffer, size);
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size)
{
	if (buffer == NULL || position < 0)
		return B_BAD_VALUE;
	if (size == 0)
		return 0;
	size = std::min(size, (size_t)std::numeric_limits<ssize_t>::max());
	size_t end;
	if (__builtin_add_overflow((size_t)position, size, &end))
		return B_BAD_VALUE;
	if (end > fLength) {
		status_t status = SetSize((off_t)end);
		if (status != B_OK)
			return status;
	}
	memcpy(fData + position, buffer, size);
	return (ssize_t)size;
}

off_t BMallocIO::Seek(off_t position, uint32 seekMode)
{
	off_t result = resolve_seek(fPosition, (off_t)fLength, position, seekMode);
	if (result >= 0)
		fPosition = result;
	return result;
}

off_t BMallocIO::Position() const
{
	return fPosition;
}

status_t BMallocIO::SetSize(off_t size)
{
	if (size < 0 || (uint64)size > (uint64)std::numeric_limits<ssize_t>::max())
		return B_BAD_VALUE;
	size_t newLength = (size_t)size;
	if (newLength == 0) {
		free(fData);
		fData = NULL;
		fMallocSize = 0;
		fLength = 0;
		return B_OK;
	}
	if (newLength > fMallocSize) {
		// Grow in whole blocks so that a stream written in small pieces is
		// not reallocated on every write.
		size_t blocks = newLength / fBlockSize + (newLength % fBlockSize != 0 ? 1 : 0);
		size_t newSize;
		if (__builtin_mul_overflow(blocks, fBlockSize, &newSize))
			return B_NO_MEMORY;
		char* data = static_cast<char*>(realloc(fData, newSize));
		if (data == NULL)
			return B_NO_MEMORY;
		fData = data;
		fMallocSize = newSize;
	}
	// Bytes between the old end and the new one read as zeros, also after a
	// shrink followed by a grow.
	if (newLength > fLength)
		memset(fData + fLength, 0, newLength - fLength);
	fLength = newLength;
	return B_OK;
}

void BMallocIO::SetBlockSize(size_t blockSize)
{
	fBlockSize = blockSize == 0 ? 1 : blockSize;
}

const void* BMallocIO::Buffer() const
{
	return fData;
}

size_t BMallocIO::BufferLength() const
{
	return fLength;
}

#ifndef _BE_PRIVATE_DRIVE_HOLDS_H
#define _BE_PRIVATE_DRIVE_HOLDS_H

// Which real drives another program holds now, as the real-drive driver last
// found them, by block node ("/dev/sr0"). The device root's watcher counts a
// held drive as one that cannot be read, and is woken when one is let go, so
// that a drive that could not be read while it was held is read again then.

#include <string>

namespace BPrivate {

void set_drive_held(const std::string& node, bool held);
bool drive_is_held(const std::string& node);

// An eventfd that is written to whenever a held drive is let go, until it is
// taken off again; the caller keeps it.
void add_drive_release_listener(int eventFd);
void remove_drive_release_listener(int eventFd);

} // namespace BPrivate

#endif

#ifndef _BE_INCLUDE_NODE_MONITOR_H
#define _BE_INCLUDE_NODE_MONITOR_H

#include <AppDefs.h>
#include <Messenger.h>
#include <Node.h>

// What watch_node watches: the entries of a directory.
enum { B_WATCH_DIRECTORY = 0x0008 };

// The "opcode" of a B_NODE_MONITOR message. B_ENTRY_CREATED and
// B_ENTRY_REMOVED carry "device" (int32), "directory" and "node" (int64) and
// "name"; B_STAT_CHANGED carries "device" and "node".
enum { B_ENTRY_CREATED = 1, B_ENTRY_REMOVED = 2, B_STAT_CHANGED = 4 };

// Sends the target B_NODE_MONITOR messages about the node until
// stop_watching. The node that can be watched is the device root,
// "/dev/disk": a raw device file created or removed anywhere below it, and a
// raw device file whose drive became readable or unreadable (B_STAT_CHANGED).
// Messages already on their way may still arrive after stop_watching.
status_t watch_node(const node_ref* node, uint32 flags, BMessenger target);
status_t stop_watching(BMessenger target);

#endif

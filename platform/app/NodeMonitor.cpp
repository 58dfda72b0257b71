// The node monitor: messages to the watchers of the device root, made from
// what the Storage Kit's watcher of that tree sees.

#include <NodeMonitor.h>

#include <DeviceRootMonitor.h>

#include <memory>
#include <mutex>
#include <vector>

#include <Message.h>

namespace {

// A message that its looper cannot queue in this while is dropped, so that
// a busy or ending window never holds up the watcher, nor a stop_watching
// that waits for it.
const bigtime_t kDeliveryTimeout = 100000;

struct Watcher
{
	node_ref node;
	uint32 flags;
	BMessenger target;
};

struct Registry
{
	std::mutex lock;
	std::vector<Watcher> watchers;
	std::unique_ptr<BPrivate::DeviceRootMonitor> monitor;
};

// Never destroyed: the watcher's thread may still be telling while the
// process ends.
Registry& registry()
{
	static Registry* sRegistry = new Registry;
	return *sRegistry;
}

BMessage message_for(const BPrivate::DeviceRootChange& change)
{
	typedef BPrivate::DeviceRootChange Change;
	int32 opcode = change.kind == Change::kCreated   ? B_ENTRY_CREATED
	               : change.kind == Change::kRemoved ? B_ENTRY_REMOVED
	                                                 : B_STAT_CHANGED;
	BMessage message(B_NODE_MONITOR);
	message.AddInt32("opcode", opcode);
	// The Be API's device numbers are 32 bits wide.
	message.AddInt32("device", static_cast<int32>(change.device));
	if (opcode != B_STAT_CHANGED) {
		message.AddInt64("directory", static_cast<int64>(change.directory));
		message.AddString("name", change.name.c_str());
	}
	message.AddInt64("node", static_cast<int64>(change.node));
	return message;
}

void tell_watchers(const std::vector<BPrivate::DeviceRootChange>& changes)
{
	std::vector<BMessenger> targets;
	{
		Registry& watching = registry();
		std::lock_guard<std::mutex> guard(watching.lock);
		for (const Watcher& watcher : watching.watchers)
			targets.push_back(watcher.target);
	}
	// Sent with no lock held: a target's looper may be in stop_watching.
	for (const BPrivate::DeviceRootChange& change : changes) {
		BMessage message = message_for(change);
		for (const BMessenger& target : targets)
			target.SendMessage(&message, NULL, kDeliveryTimeout);
	}
}

} // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): the Be API takes the messenger by value.
status_t watch_node(const node_ref* node, uint32 flags, BMessenger target)
{
	if (node == NULL || (flags & B_WATCH_DIRECTORY) == 0 || !target.IsValid())
		return B_BAD_VALUE;
	// The device root is the one node that the system watches, and the one
	// whose host directory the platform can find again from its node.
	node_ref root;
	status_t status = BPrivate::DeviceRootMonitor::GetRootNode(&root.device, &root.node);
	if (status != B_OK)
		return status;
	if (*node != root)
		return B_BAD_VALUE;

	Registry& watching = registry();
	std::lock_guard<std::mutex> guard(watching.lock);
	if (watching.monitor == NULL) {
		auto monitor = std::make_unique<BPrivate::DeviceRootMonitor>(tell_watchers);
		if (monitor->InitCheck() != B_OK)
			return monitor->InitCheck();
		watching.monitor = std::move(monitor);
	}
	for (Watcher& watcher : watching.watchers) {
		if (watcher.target == target && watcher.node == *node) {
			watcher.flags = flags;
			return B_OK;
		}
	}
	watching.watchers.push_back({*node, flags, target});
	return B_OK;
}

status_t stop_watching(BMessenger target)
{
	std::unique_ptr<BPrivate::DeviceRootMonitor> ended;
	Registry& watching = registry();
	{
		std::lock_guard<std::mutex> guard(watching.lock);
		size_t before = watching.watchers.size();
		std::erase_if(watching.watchers,
		              [&](const Watcher& watcher) { return watcher.target == target; });
		if (watching.watchers.size() == before)
			return B_BAD_VALUE;
		if (watching.watchers.empty())
			ended = std::move(watching.monitor);
	}
	// Its thread may be telling, and takes the lock to do so.
	ended.reset();
	return B_OK;
}

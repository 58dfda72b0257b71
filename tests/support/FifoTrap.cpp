#include "FifoTrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

bool MakeFifo(const std::string& path)
{
	return mkfifo(path.c_str(), 0600) == 0;
}

bool ReturnsWithoutAWriter(const std::string& fifo, const std::function<void()>& action)
{
	std::future<void> done = std::async(std::launch::async, action);
	if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
		done.get();
		return true;
	}
	// A reader blocked in open or read is freed by a writer that comes and
	// goes, a writer blocked in open by a reader: one end open for both
	// frees either. Keep freeing until the action is over.
	while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
		int peer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
		if (peer >= 0) {
			char drained[4096];
			while (read(peer, drained, sizeof(drained)) > 0) {
			}
			close(peer);
		}
	}
	done.get();
	return false;
}

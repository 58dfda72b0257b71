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
	// goes; keep freeing until the action is over.
	while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
		int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
		if (writer >= 0)
			close(writer);
	}
	done.get();
	return false;
}

#ifndef VELARION_TESTS_SUPPORT_MESSAGE_RECORDER_H
#define VELARION_TESTS_SUPPORT_MESSAGE_RECORDER_H

#include <Handler.h>
#include <Message.h>

#include <mutex>
#include <vector>

// A handler that keeps a copy of every message it receives, in order. Its
// looper's thread adds to it; any thread may read it meanwhile.
class MessageRecorder : public BHandler
{
public:
	explicit MessageRecorder(const char* name = "recorder") : BHandler(name) {}

	void MessageReceived(BMessage* message) override
	{
		std::lock_guard<std::mutex> guard(fLock);
		fMessages.push_back(*message);
	}

	std::vector<BMessage> Messages() const
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fMessages;
	}

	size_t Count() const
	{
		std::lock_guard<std::mutex> guard(fLock);
		return fMessages.size();
	}

private:
	mutable std::mutex fLock;
	std::vector<BMessage> fMessages;
};

#endif

#ifndef _HANDLER_H
#define _HANDLER_H

#include <Archivable.h>
#include <string>

class BLooper;
class BMessage;

class BHandler : public BArchivable {
public:
	BHandler(const char* name = NULL);
	BHandler(BMessage* archive);
	virtual ~BHandler();

	static BArchivable* Instantiate(BMessage* archive);
	virtual status_t Archive(BMessage* data, bool deep = true) const;

	virtual void MessageReceived(BMessage* message);

	BLooper* Looper() const;
	void SetName(const char* name);
	const char* Name() const;

	void SetNextHandler(BHandler* handler);
	BHandler* NextHandler() const;

	bool LockLooper();
	void UnlockLooper();

private:
	friend class BLooper;
	friend class BMessenger;

	std::string fName;
	BLooper* fLooper;
	BHandler* fNextHandler;
	int32 fToken;
};

#endif

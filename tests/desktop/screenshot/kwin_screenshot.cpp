// A screenshot of KWin's screen for the desktop tests, as PNG: grim needs the
// wlroots screencopy protocol, which KWin does not have; KWin hands its
// pictures out over D-Bus instead (org.kde.KWin.ScreenShot2), through a pipe.
// KWin answers a program that its desktop entry does not name only when it
// runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1, as the tests start it.
//
// usage: kwin_screenshot FILE.png

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QImage>
#include <QVariantMap>

static QByteArray read_all(int fd)
{
	QByteArray data;
	char buffer[65536];
	for (;;) {
		ssize_t got = read(fd, buffer, sizeof buffer);
		if (got > 0)
			data.append(buffer, got);
		else if (got == 0 || errno != EINTR)
			break;
	}
	return data;
}

int main(int argc, char** argv)
{
	QCoreApplication app(argc, argv);
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
		return 2;
	}
	int pipeEnds[2];
	if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
		std::perror("pipe");
		return 1;
	}
	QDBusMessage reply;
	{
		// The call holds a copy of the writing end: it goes with the call, so
		// that the read below ends when KWin has written the picture.
		QDBusMessage call =
		    QDBusMessage::createMethodCall("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
		                                   "org.kde.KWin.ScreenShot2", "CaptureActiveScreen");
		call << QVariantMap{{"native-resolution", true}}
		     << QVariant::fromValue(QDBusUnixFileDescriptor(pipeEnds[1]));
		close(pipeEnds[1]);
		reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
	}
	if (reply.type() != QDBusMessage::ReplyMessage) {
		std::fprintf(stderr, "%s: KWin took no screenshot: %s\n", argv[0],
		             qPrintable(reply.errorMessage()));
		close(pipeEnds[0]);
		return 1;
	}
	QByteArray data = read_all(pipeEnds[0]);
	close(pipeEnds[0]);
	QVariantMap results = qdbus_cast<QVariantMap>(reply.arguments().value(0));
	int width = results.value("width").toInt(), height = results.value("height").toInt();
	int stride = results.value("stride").toInt(), format = results.value("format").toInt();
	if (width <= 0 || height <= 0 || stride < width * 4 ||
	    data.size() < qsizetype(stride) * height || format <= QImage::Format_Invalid ||
	    format >= QImage::NImageFormats) {
		std::fprintf(stderr,
		             "%s: KWin's picture is not whole (%dx%d, stride %d, format %d, %lld bytes)\n",
		             argv[0], width, height, stride, format, static_cast<long long>(data.size()));
		return 1;
	}
	QImage image(reinterpret_cast<const uchar*>(data.constData()), width, height, stride,
	             static_cast<QImage::Format>(format));
	if (!image.convertToFormat(QImage::Format_RGB32).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
		std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
		return 1;
	}
	return 0;
}

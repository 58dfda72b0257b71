#include "app/VelarionApp.h"

int main(int, char**)
{
	VelarionApp* app = new VelarionApp();
	app->Run();
	delete app;
	return 0;
}

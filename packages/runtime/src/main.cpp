// Process entry of the service: serves requests on standard input and
// output until the input ends, a shutdown request, or a stream failure.
#include "runtime/serve.h"

int main(int argc, char** argv) { return syntria::runtime::run_service_process(argc, argv); }

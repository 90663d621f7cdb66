// Writes the commented default kvo-service.conf that the installation carries, from the option
// table, so every option is in it: kvo_service_conf FILE.
#include <fstream>
#include <iostream>

#include "service_options.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kvo_service_conf FILE\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << kvo::service::ServiceOptions::DefaultFile();
    out.close();
    if (!out) {
        std::cerr << "kvo_service_conf: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

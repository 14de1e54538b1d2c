// An independent Modbus TCP server built on libmodbus, with the sensor's
// register map, for end-to-end tests:
//   kp7316-mbtcpserver HOST PORT REG0 REG1 ... (PORT 0: a free one)
// Registers from 0 on hold the values given (holding and input registers
// alike); a write to 0A04h-0A09h shows at 4-9 too, as the sensor keeps its
// configuration. It prints "serving PORT" once it listens, serves one
// connection after the other, and runs until killed.
#include <modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kRegisters = 0x0B01; // 0 to 0B00h
constexpr int kConfigWrite = 0x0A04, kConfigRead = 4, kConfigCount = 6;

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kp7316-mbtcpserver HOST PORT REG0 [REG1 ...]\n");
        return 2;
    }
    modbus_t* ctx = modbus_new_tcp(argv[1], std::atoi(argv[2]));
    if (!ctx) {
        std::fprintf(stderr, "modbus_new_tcp: %s\n", modbus_strerror(errno));
        return 1;
    }
    int server = modbus_tcp_listen(ctx, 4);
    if (server < 0) {
        std::fprintf(stderr, "cannot listen on %s:%s: %s\n", argv[1], argv[2], modbus_strerror(errno));
        return 1;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(server, reinterpret_cast<sockaddr*>(&bound), &length);
    modbus_mapping_t* map = modbus_mapping_new(0, 0, kRegisters, kRegisters);
    for (int i = 0; i < argc - 3 && i < kRegisters; ++i) {
        const auto value = static_cast<uint16_t>(std::strtol(argv[3 + i], nullptr, 0));
        map->tab_registers[i] = value;
        map->tab_input_registers[i] = value;
    }
    std::printf("serving %u\n", ntohs(bound.sin_port));
    std::fflush(stdout);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const int client = modbus_tcp_accept(ctx, &server);
        if (client < 0) continue;
        for (;;) {
            const int rc = modbus_receive(ctx, query);
            if (rc == -1) break; // the connection closed
            if (rc == 0) continue;
            modbus_reply(ctx, query, rc, map);
            // Function 6 to the configuration's write registers: the read registers follow.
            const int header = modbus_get_header_length(ctx);
            const int reg = query[header + 1] << 8 | query[header + 2];
            if (query[header] == 0x06 && reg >= kConfigWrite && reg < kConfigWrite + kConfigCount)
                map->tab_registers[kConfigRead + reg - kConfigWrite] = map->tab_registers[reg];
        }
        close(client);
    }
}

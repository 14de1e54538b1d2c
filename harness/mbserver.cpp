// An independent Modbus RTU slave built on libmodbus, for end-to-end tests:
//   kp7316-mbserver DEVICE ADDRESS REG0 REG1 ... (holding and input registers from 0)
// It prints "serving" once the line is open and answers until killed.
#include <modbus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kp7316-mbserver DEVICE ADDRESS REG0 [REG1 ...]\n");
        return 2;
    }
    const int count = argc - 3;
    modbus_t* ctx = modbus_new_rtu(argv[1], 9600, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, std::atoi(argv[2])) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* map = modbus_mapping_new(0, 0, count, count);
    for (int i = 0; i < count; ++i) {
        const auto value = static_cast<uint16_t>(std::strtol(argv[3 + i], nullptr, 0));
        map->tab_registers[i] = value;
        map->tab_input_registers[i] = value;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) modbus_reply(ctx, query, rc, map);
    }
}

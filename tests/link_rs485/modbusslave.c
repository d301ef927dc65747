/* The RS-485 sensor's register map served by libmodbus, a Modbus RTU implementation we did
 * not write, so that the driver is checked against somebody else's framing and CRC.
 *
 *   modbusslave serve DEVICE ADDRESS [COUNT] [--registers N] [--stdin-quit]
 *       prints "DEVICE modbus DEVICE" and "READY", then "REQ <first> <count>" per request it
 *       answered; stdin "count V" sets the raw count (answered "OK"); EOF quits. With
 *       --registers N (at least 132) the slave has N registers and libmodbus refuses reads
 *       past them with an exception.
 *   modbusslave request DEVICE ADDRESS FIRST COUNT
 *       sends one read request built by libmodbus and gives up on the reply soon.
 */
#include <modbus.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

enum { kRegisters = 256 };

/* The sensor stores its numbers low byte first; libmodbus sends a register high byte
 * first, so the byte received first is the high byte of the register value. */
static void put(uint16_t *regs, int reg, int first, int second)
{
    regs[reg] = (uint16_t)(((first & 0xFF) << 8) | (second & 0xFF));
}

static void put32(uint16_t *regs, int reg, int32_t v)
{
    const uint32_t u = (uint32_t)v;
    put(regs, reg, u & 0xFF, (u >> 8) & 0xFF);
    put(regs, reg + 1, (u >> 16) & 0xFF, (u >> 24) & 0xFF);
}

static void fill(uint16_t *regs, int serial, int32_t count)
{
    static const unsigned char unit[16] = {0xEC, 0xEA, 0xEC}; /* "мкм" in Windows-1251 */
    static const char name[32] = "libmodbus";
    put(regs, 0, 0xFE, 0xDC);
    put(regs, 1, 0xBA, 0x98);
    put(regs, 2, serial & 0xFF, (serial >> 8) & 0xFF);
    put(regs, 3, 0, 2);
    put(regs, 4, 1, 0);
    put(regs, 5, 4, 8);
    put(regs, 6, 20, 21);
    put(regs, 7, 16, 0);
    put(regs, 8, 0xE8, 0x03);
    for (int i = 0; i < 8; ++i)
        put(regs, 9 + i, unit[2 * i], unit[2 * i + 1]);
    for (int i = 0; i < 16; ++i)
        put(regs, 17 + i, name[2 * i], name[2 * i + 1]);
    put(regs, 33, 30, 0);
    put(regs, 34, 120, 0);
    put32(regs, 37, count);
    /* Point i (0 = +10): value (10 - i) * 50, count 200000 - i * 2000 (falling). */
    for (int i = 0; i < 21; ++i) {
        put32(regs, 48 + 4 * i, (10 - i) * 50);
        put32(regs, 50 + 4 * i, 200000 - i * 2000);
    }
}

static int serve(const char *device, int address, int32_t count, int registers, int stdinQuit)
{
    modbus_t *ctx = modbus_new_rtu(device, 38400, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, address) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbusslave: %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    if (getenv("MODBUSSLAVE_DEBUG"))
        modbus_set_debug(ctx, TRUE);
    modbus_mapping_t *map = modbus_mapping_new(0, 0, registers, 0);
    fill(map->tab_registers, 12321, count);
    printf("DEVICE modbus %s\nREADY\n", device);
    fflush(stdout);

    const int fd = modbus_get_socket(ctx);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    char line[256];
    size_t used = 0;
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        FD_SET(STDIN_FILENO, &set);
        if (select(fd + 1, &set, NULL, NULL, NULL) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (FD_ISSET(STDIN_FILENO, &set)) {
            const ssize_t n = read(STDIN_FILENO, line + used, sizeof line - 1 - used);
            if (n <= 0) {
                if (stdinQuit)
                    break;
            } else {
                used += (size_t)n;
                line[used] = '\0';
                char *nl;
                while ((nl = strchr(line, '\n')) != NULL) {
                    *nl = '\0';
                    if (strncmp(line, "count ", 6) == 0) {
                        put32(map->tab_registers, 37, (int32_t)strtol(line + 6, NULL, 10));
                        printf("OK\n");
                    } else {
                        printf("ERROR unknown command\n");
                    }
                    fflush(stdout);
                    used -= (size_t)(nl + 1 - line);
                    memmove(line, nl + 1, used + 1);
                }
            }
        }
        if (FD_ISSET(fd, &set)) {
            const int rc = modbus_receive(ctx, query);
            if (rc > 0) {
                const int first = (query[2] << 8) | query[3];
                const int n = (query[4] << 8) | query[5];
                modbus_reply(ctx, query, rc, map);
                printf("REQ %d %d\n", first, n);
                fflush(stdout);
            }
        }
    }
    modbus_mapping_free(map);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

static int request(const char *device, int address, int first, int count)
{
    modbus_t *ctx = modbus_new_rtu(device, 38400, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, address) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbusslave: %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    modbus_set_response_timeout(ctx, 0, 200000);
    uint16_t regs[128];
    modbus_read_registers(ctx, first, count, regs);
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "serve") == 0) {
        int stdinQuit = 0;
        int registers = kRegisters;
        int32_t count = 190000;
        for (int i = 4; i < argc; ++i) {
            if (strcmp(argv[i], "--stdin-quit") == 0)
                stdinQuit = 1;
            else if (strcmp(argv[i], "--registers") == 0 && i + 1 < argc)
                registers = atoi(argv[++i]);
            else
                count = (int32_t)strtol(argv[i], NULL, 10);
        }
        if (registers < 132 || registers > kRegisters) {
            fprintf(stderr, "modbusslave: --registers from 132 to %d\n", kRegisters);
            return 2;
        }
        return serve(argv[2], atoi(argv[3]), count, registers, stdinQuit);
    }
    if (argc == 6 && strcmp(argv[1], "request") == 0)
        return request(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    fprintf(stderr, "usage: modbusslave serve DEVICE ADDRESS [COUNT] [--registers N] [--stdin-quit]\n"
                    "       modbusslave request DEVICE ADDRESS FIRST COUNT\n");
    return 2;
}

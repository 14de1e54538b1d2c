# An independent Modbus TCP server on pymodbus, with the sensor's register
# map, for end-to-end tests:
#   /usr/bin/python3 pymbserver.py PORT REG0 [REG1 ...]   (PORT 0: a free one)
# Registers from 0 on hold the values given (holding and input registers
# alike); a write to 0A04h-0A09h shows at 4-9 too, as the sensor keeps its
# configuration. It prints "serving PORT" once it listens and runs until killed.
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer

REGISTERS = 0x0B01  # 0 to 0B00h
CONFIG_WRITE, CONFIG_READ, CONFIG_COUNT = 0x0A04, 4, 6


class SensorRegisters(ModbusSequentialDataBlock):
    def setValues(self, address, values):
        super().setValues(address, values)
        for i, value in enumerate(values):
            if CONFIG_WRITE <= address + i < CONFIG_WRITE + CONFIG_COUNT:
                super().setValues(CONFIG_READ + address + i - CONFIG_WRITE, [value])


async def main():
    values = [int(v, 0) for v in sys.argv[2:]]
    block = SensorRegisters(0, values + [0] * (REGISTERS - len(values)))
    slave = ModbusSlaveContext(hr=block, ir=block, zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves=slave, single=True),
                             address=("127.0.0.1", int(sys.argv[1])))
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print("serving", server.server.sockets[0].getsockname()[1], flush=True)
    await serving


asyncio.run(main())

#pragma once
// tolvaric-runtime modbus-check --project DIR --machine T: connects to the PLC of machine T as its
// [Modbus.T] section says, reads every mapped area once and prints what it got, or the error, per area.
// Exit status 0 when every area was read, 1 when one failed, 2 for a wrong call or settings.
namespace tolvaric::runtime {

int RunModbusCheck(int argc, char** argv);  // the arguments after "modbus-check"

}  // namespace tolvaric::runtime

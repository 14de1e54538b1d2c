#pragma once
// The link monitor's words, in the window's language: what became of a
// transaction, the statistics, a request and its reply in words. Values
// come from the sensor model, so that a register reads the same here as in
// every other view.
#include "link/monitor/transaction.h"
#include "proto/core/netaddress.h"
#include "proto/sensor/model.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kp {

// The parameter rows as the window labels them.
inline constexpr const char* kParamLabels[6] = {"光照缩放系数", "通讯方式",   "主动上传定时间隔",
                                                "光照度校正",   "温度值校正", "湿度值"};

// The result column: "正常 13.2 ms", "超时：500 ms 内无应答", "不完整：5/11 字节", ...
std::string ResultText(const Transaction& t);
// After the result of an address query that a Modbus TCP gateway failed
// (GatewayFailedAddressQuery): why, and what to do instead.
std::string GatewayQueryNote();
// What the line is: "串口 /dev/ttyUSB0，9600 波特", "RTU over TCP 10.0.0.5:4001",
// "Modbus TCP 10.0.0.5:502"; "未打开" for no name.
std::string LineText(const std::string& name, int baud, std::optional<NetAddress::Framing> framing);
// "非法功能" for 01 ... "网关目标设备无响应" for 0B, "未知异常" otherwise.
std::string ExceptionMeaning(uint8_t code);
// "应答 998/1000  超时 2  CRC错 0  异常 0": good replies of all requests, each
// count as ShortCount words it, so that a day of polling still fits its label
// (or, with exact, in full, for the label's tooltip).
std::string StatsText(const LinkStats& s, bool exact = false);
// A count in at most five characters: below 10 000 as it is, then three
// significant digits and k, M, G, ...: "12.3k", "999k", "1.73M". Cut, not
// rounded, so it never says more than the count.
std::string ShortCount(uint64_t n);
// A request in words: "读 地址1 寄存器0-2", "写 地址1 寄存器0A04h = 10000",
// "改地址 1 → 2", "查询地址", otherwise "功能码 NN" (hex).
std::string DescribeRequest(std::span<const uint8_t> frame);
// A reading in words: "24.16", "无效" for no valid reading.
std::string ValueText(const std::optional<double>& value);
// The three readings in words: "光照度 1285 lx，温度 24.16 ℃，湿度 无效 %RH".
std::string ReadingText(const Reading& r);
// What a reply to that request says: "光照度 1285 lx，温度 24.16 ℃，湿度 46.43 %RH",
// "已写入 寄存器0A04h = 10000", "地址已改为 2", "地址 5", "异常 02：非法数据地址";
// "" when the reply is too short, fails its checks or answers another function.
std::string DescribeReply(std::span<const uint8_t> request, std::span<const uint8_t> reply);

} // namespace kp

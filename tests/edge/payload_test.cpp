// The edge's Sparkplug payload codec: what it writes as the Eclipse encoder writes it, what it
// reads from bytes that encoder made, and the bytes it refuses.
#include "sparkplug/payload.h"

#include <gtest/gtest.h>

#include <string>

namespace sp = quorvedge::sparkplug;

namespace {

std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Made by the npm package sparkplug-payload 1.0.3 (encodePayload) from {timestamp: 1, seq: 3,
// metrics: [bdSeq UInt64 5, x Boolean true, f Float 1.5, i Int16 -2]}.
constexpr std::string_view kEclipse =
    "0801120b0a0562645365712008580512070a0178200b7001120a0a01662009650000c03f120b0a0169200250feffffff0f1803";

}  // namespace

TEST(SparkplugPayload, ReadsWhatTheEclipseEncoderWrites) {
    std::string why;
    const auto p = sp::Decode(FromHex(kEclipse), &why);
    ASSERT_TRUE(p) << why;
    EXPECT_EQ(p->timestamp, 1u);
    EXPECT_EQ(p->seq, 3u);
    ASSERT_EQ(p->metrics.size(), 4u);
    EXPECT_EQ(p->metrics[0].name, "bdSeq");
    EXPECT_EQ(std::get<std::int64_t>(p->metrics[0].value), 5);
    EXPECT_EQ(std::get<bool>(p->metrics[1].value), true);
    EXPECT_EQ(std::get<double>(p->metrics[2].value), 1.5);
    EXPECT_EQ(p->metrics[3].type, sp::DataType::Int16);
    EXPECT_EQ(std::get<std::int64_t>(p->metrics[3].value), -2);  // sign-extended from 32 bits
}

TEST(SparkplugPayload, WritesFieldForFieldWhatTheEclipseEncoderWrites) {
    // Without the metric timestamps that the Eclipse encoder leaves out when none is given.
    sp::Payload p;
    p.timestamp = 1;
    p.seq = 3;
    p.metrics = {{"bdSeq", sp::DataType::UInt64, std::int64_t{5}},
                 {"x", sp::DataType::Boolean, true},
                 {"f", sp::DataType::Float, 1.5},
                 {"i", sp::DataType::Int16, std::int64_t{-2}}};
    // The Eclipse encoder writes seq after the metrics, as the edge does.
    EXPECT_EQ(sp::Encode(p), FromHex(kEclipse));
}

TEST(SparkplugPayload, RoundTripsEveryKindOfValue) {
    sp::Payload p;
    p.timestamp = 1799000000000u;
    p.seq = 255;
    p.metrics = {{"Status/Code", sp::DataType::UInt16, std::int64_t{0xffff}, 17, false},
                 {"Readings/Position", sp::DataType::Int64, std::int64_t{-123456789012}, 18, true},
                 {"Readings/Current", sp::DataType::Double, 0.1, 19, false},
                 {"Identity/Revision", sp::DataType::String, std::string("1.07Q"), 20, false},
                 {"Nothing", sp::DataType::Int32, sp::Value{}, 21, false},
                 {"Int8", sp::DataType::Int8, std::int64_t{-128}, 22, false}};
    std::string why;
    const auto back = sp::Decode(sp::Encode(p), &why);
    ASSERT_TRUE(back) << why;
    EXPECT_EQ(back->seq, 255u);
    ASSERT_EQ(back->metrics.size(), p.metrics.size());
    for (std::size_t i = 0; i < p.metrics.size(); ++i) {
        EXPECT_EQ(back->metrics[i].name, p.metrics[i].name);
        EXPECT_EQ(back->metrics[i].value, p.metrics[i].value) << p.metrics[i].name;
        EXPECT_EQ(back->metrics[i].timestamp, p.metrics[i].timestamp);
        EXPECT_EQ(back->metrics[i].historical, p.metrics[i].historical);
    }
    sp::Payload death;  // NDEATH: no seq
    death.metrics = {{"bdSeq", sp::DataType::UInt64, std::int64_t{7}}};
    EXPECT_FALSE(sp::Decode(sp::Encode(death), &why)->seq.has_value());
}

TEST(SparkplugPayload, RefusesBytesThatAreNoPayloadItCanUse) {
    const std::string metricStop = "0a0c436f6d6d616e642f53746f70";  // name "Command/Stop"
    const struct {
        std::string bytes;
        std::string why;
    } table[] = {
        {FromHex("ff"), "cut short"},
        {FromHex("08ffffffffffffffffffff01"), "cut short"},
        {FromHex("12ff0f00"), "cut short"},
        {FromHex("0a00"), "wire type"},
        // A metric without datatype.
        {FromHex("120e" + metricStop), "no datatype"},
        // Command/Stop as Boolean, carrying a string value.
        {FromHex("1213" + metricStop + "200b" + "7a01" + "79"), "another type"},
        // Datatype 16 (DataSet), which the edge takes from no one.
        {FromHex("1210" + metricStop + "2010"), "not one the edge takes"},
        // A group (wire type 3) in a field the edge does not read.
        {FromHex("3b"), "cut short"},
    };
    for (const auto& c : table) {
        std::string why;
        EXPECT_FALSE(sp::Decode(c.bytes, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST(SparkplugPayload, BoundsWhatOnePayloadMayHold) {
    sp::Payload p;
    for (int i = 0; i < 300; ++i) p.metrics.push_back({"m", sp::DataType::Boolean, true});
    std::string why;
    EXPECT_FALSE(sp::Decode(sp::Encode(p), &why));
    EXPECT_NE(why.find("more than 256 metrics"), std::string::npos);
    sp::Payload big;
    big.metrics = {{"Parameters/XX", sp::DataType::String, std::string(5000, 'x')}};
    EXPECT_FALSE(sp::Decode(sp::Encode(big), &why));
    EXPECT_NE(why.find("too long"), std::string::npos);
    // Fields the edge does not read (uuid, body, a metric's properties) are skipped.
    const std::string withExtras = sp::Encode(sp::Payload{}) + FromHex("2203616263") + FromHex("2a0100");
    EXPECT_TRUE(sp::Decode(withExtras, &why)) << why;
}

TEST(SparkplugPayload, AnyBytesAreReadOrRefusedWithAReason) {
    // Mutations of a real payload (bytes changed, cut, repeated), deterministic: every one
    // decodes or is refused with a reason; none reads past its bytes (the ASan suite runs this).
    sp::Payload p;
    p.timestamp = 1799000000000u;
    p.seq = 7;
    p.metrics = {{"Command/Stop", sp::DataType::Boolean, true},
                 {"Parameters/VE", sp::DataType::Double, 2.5},
                 {"Parameters/DI", sp::DataType::Int32, std::int64_t{-400}},
                 {"Text", sp::DataType::String, std::string("abc")}};
    const std::string good = sp::Encode(p);
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes = good;
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = next() % bytes.size();
            switch (next() % 3) {
                case 0: bytes[at] = static_cast<char>(next()); break;
                case 1: bytes.resize(at); break;
                default: bytes.insert(at, bytes.substr(at, next() % 8)); break;
            }
            if (bytes.empty()) bytes.assign(1, '\x08');
        }
        std::string why;
        if (!sp::Decode(bytes, &why)) {
            ++refused;
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_GT(refused, 1000);  // the mutations do reach the refusals
}

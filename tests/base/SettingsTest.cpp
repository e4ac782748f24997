/*
 * Checks the configuration parser and loader. CSettings::Parse reads key = value text into a
 * CSettings and keeps the defaults for keys it is not given. On a bad line it fails with a message
 * naming the given file name and the line number, and it leaves the target object untouched.
 * Table-driven parameterised cases cover each rejected value and each place a serial device format
 * may point, with allow_remote_serial accepted before or after the format. LoadFile is checked for
 * a missing file and for a directory in the file's place, and the installed sample is checked to
 * list each key once, commented out at its default.
 */
#include "base/config/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "support/CaseName.h"

#include "support/TempDir.h"

namespace halvex {
namespace {

// Comment lines and blank lines set nothing, so each member checked here shows its built-in
// default, and the challenge phrase stays an empty optional rather than becoming an empty string.
TEST(SettingsTest, DefaultsWhenNothingIsSet) {
    CSettings settings;
    std::string error;
    ASSERT_TRUE(CSettings::Parse("# only a comment\n\n", "halvex.conf", settings, error));
    EXPECT_EQ(settings.clientPort, 9000);
    EXPECT_EQ(settings.datawirePort, 443);
    EXPECT_EQ(settings.datawireHost1, "vxn.datawire.net");
    EXPECT_EQ(settings.rsaKeyBits, 2048);
    EXPECT_FALSE(settings.challengePhraseA.has_value());
    EXPECT_EQ(settings.fieldVersionText, "HX 5.21 FIELD CIPHER");
    EXPECT_EQ(settings.instanceName, "QpxCardnetTCPIP");
    EXPECT_EQ(settings.SerialDeviceFor(1), "/dev/ttyS0");
    EXPECT_EQ(settings.maxHostThreads, 64);
    EXPECT_EQ(settings.statusAddress, "127.0.0.1");
    EXPECT_EQ(settings.statusPort, 9180);
    EXPECT_EQ(settings.logRetentionDays, 90);
}

// The second key has a leading space and no spaces around '=', and both forms parse. Values are
// trimmed at their ends but keep inner spaces, as the phrases show.
TEST(SettingsTest, EveryKeyIsRead) {
    const std::string text =
        "client_port = 9100\n datawire_port=8443\ntrusted_ca_file = /etc/halvex/ca.pem\n"
        "datawire_host_1 = host-a.test\ndatawire_host_2 = host-b.test\nrsa_key_bits = 1024\n"
        "challenge_phrase_a = phrase A\nchallenge_phrase_c = phrase C\nfield_phrase_d = phrase D\n"
        "field_version_text = 01234567890123456789\n"
        "bdk_component_1 = 0123456789abcdeffedcba9876543210\nbdk_component_2 = 11111111111111111111111111111111\n"
        "instance_name = Lab_1\nserial_device_format = /dev/ttyUSB%d\nmax_host_threads = 8\n"
        "status_address = ::1\nstatus_port = 0\nlog_retention_days = 0\n";
    CSettings settings;
    std::string error;
    ASSERT_TRUE(CSettings::Parse(text, "halvex.conf", settings, error)) << error;
    EXPECT_EQ(settings.clientPort, 9100);
    EXPECT_EQ(settings.datawirePort, 8443);
    EXPECT_EQ(settings.trustedCaFile, "/etc/halvex/ca.pem");
    EXPECT_EQ(settings.datawireHost2, "host-b.test");
    EXPECT_EQ(settings.rsaKeyBits, 1024);
    EXPECT_EQ(settings.challengePhraseA, "phrase A");
    EXPECT_EQ(settings.fieldPhraseD, "phrase D");
    // BDK components are stored upper-cased: the lower-case hex in the text comes back as
    // capitals.
    EXPECT_EQ(settings.bdkComponent1, "0123456789ABCDEFFEDCBA9876543210");
    EXPECT_EQ(settings.instanceName, "Lab_1");
    EXPECT_EQ(settings.SerialDeviceFor(3), "/dev/ttyUSB2");
    EXPECT_EQ(settings.maxHostThreads, 8);
    EXPECT_EQ(settings.statusAddress, "::1");
    // Zero is accepted for status_port and log_retention_days, although the client and datawire
    // ports must start at 1.
    EXPECT_EQ(settings.statusPort, 0);
    EXPECT_EQ(settings.logRetentionDays, 0);
}

// One rejected input: the name of the generated test, the whole file text, and the exact error
// Parse must return.
struct BadSettingsCase {
    const char* name;
    const char* text;
    const char* error;
};

const BadSettingsCase kBadSettings[] = {
    {"UnknownKey", "client_port = 9000\nclient_prot = 9001\n", "halvex.conf line 2: unknown key 'client_prot'"},
    {"NoEquals", "\n\nclient_port 9000\n", "halvex.conf line 3: expected 'key = value'"},
    {"PortOutOfRange", "client_port = 70000\n",
     "halvex.conf line 1: bad value for 'client_port': expected a whole number from 1 to 65535"},
    {"PortNotANumber", "datawire_port = 44x\n",
     "halvex.conf line 1: bad value for 'datawire_port': expected a whole number from 1 to 65535"},
    {"OddKeySize", "rsa_key_bits = 1000\n",
     "halvex.conf line 1: bad value for 'rsa_key_bits': expected a key size from 1024 to 16384 bits, a multiple of "
     "256"},
    {"ShortBdk", "bdk_component_1 = 0123\n",
     "halvex.conf line 1: bad value for 'bdk_component_1': expected 32 hexadecimal digits"},
    {"VersionTextLength", "field_version_text = short\n",
     "halvex.conf line 1: bad value for 'field_version_text': expected exactly 20 characters"},
    {"DeviceFormatWithString", "serial_device_format = /dev/%s\n",
     "halvex.conf line 1: bad value for 'serial_device_format': expected a device path with exactly one %d"},
    {"DeviceFormatTwoNumbers", "serial_device_format = /dev/%d%d\n",
     "halvex.conf line 1: bad value for 'serial_device_format': expected a device path with exactly one %d"},
    {"HostWithSlash", "datawire_host_1 = a/b\n",
     "halvex.conf line 1: bad value for 'datawire_host_1': expected a host name"},
    {"NoHostThreads", "max_host_threads = 0\n",
     "halvex.conf line 1: bad value for 'max_host_threads': expected a whole number from 1 to 1024"},
    {"StatusHostName", "status_address = localhost\n",
     "halvex.conf line 1: bad value for 'status_address': expected an IPv4 or IPv6 address"},
    {"StatusPortNegative", "status_port = -1\n",
     "halvex.conf line 1: bad value for 'status_port': expected a whole number from 0 to 65535"},
    {"RetentionNegative", "log_retention_days = -1\n",
     "halvex.conf line 1: bad value for 'log_retention_days': expected a whole number from 0 to 36500"},
    {"EmptyPhrase", "challenge_phrase_a =\n",
     "halvex.conf line 1: bad value for 'challenge_phrase_a': a pass phrase may not be empty"},
    {"RemoteSerialNotAllowed", "allow_remote_serial = maybe\n",
     "halvex.conf line 1: bad value for 'allow_remote_serial': expected yes or no"},
};

// Where a serial server may be: on this machine always, elsewhere only when allowed.
struct SerialPlaceCase {
    const char* name;
    const char* format;
    // True when the format reaches another machine, so Parse must refuse it unless
    // allow_remote_serial = yes.
    bool remote;
};

const SerialPlaceCase kSerialPlaces[] = {
    {"DevicePath", "/dev/ttyUSB%d", false},
    {"LoopbackV4", "rfc2217://127.0.0.1:400%d", false},
    {"OtherLoopbackV4", "rfc2217://127.8.9.10:400%d", false},
    {"Localhost", "rfc2217://localhost:400%d", false},
    {"LoopbackV6", "rfc2217://[::1]:400%d", false},
    {"LanAddress", "rfc2217://192.168.1.20:400%d", true},
    {"AddressThatOnlyLooksLocal", "rfc2217://128.0.0.1:400%d", true},
    {"HostName", "rfc2217://serial-box.lan:400%d", true},
    {"HostFilledByThePortNumber", "rfc2217://127.0.0.%d:4000", true},
};

class SerialPlaceTest : public testing::TestWithParam<SerialPlaceCase> {};

TEST_P(SerialPlaceTest, RemoteServerRefusedUnlessAllowed) {
    const SerialPlaceCase& c = GetParam();
    const std::string line = std::string("serial_device_format = ") + c.format + "\n";
    CSettings settings;
    std::string error;
    // Parse succeeds exactly when the place is on this machine.
    EXPECT_EQ(CSettings::Parse("client_port = 9000\n" + line, "halvex.conf", settings, error), !c.remote);
    if (c.remote) {
        EXPECT_EQ(error,
                  "halvex.conf line 2: serial_device_format reaches a serial server on another machine, and dial "
                  "frames carry card data in clear; set allow_remote_serial = yes only for one on a trusted segment "
                  "or behind a TLS tunnel");
    }
    // Allowed, before or after the format.
    for (const std::string& text : {"allow_remote_serial = yes\n" + line, line + "allow_remote_serial = yes\n"}) {
        // The same settings object is reused for each parse. Once remote serial is allowed, the
        // text parses for every place, and SerialLineIsRemote still reports where the server is.
        ASSERT_TRUE(CSettings::Parse(text, "halvex.conf", settings, error)) << error;
        EXPECT_EQ(settings.SerialLineIsRemote(), c.remote);
        EXPECT_TRUE(settings.allowRemoteSerial);
    }
    // When yes is followed by no, the later no wins, so a remote format is refused again while a
    // local one still parses.
    EXPECT_TRUE(CSettings::Parse(line + "allow_remote_serial = yes\nallow_remote_serial = no\n", "halvex.conf",
                                 settings, error) != c.remote);
}

INSTANTIATE_TEST_SUITE_P(Places, SerialPlaceTest, testing::ValuesIn(kSerialPlaces), test::CaseName());

class BadSettingsTest : public testing::TestWithParam<BadSettingsCase> {};

TEST_P(BadSettingsTest, NamesTheLine) {
    CSettings settings;
    // A non-default client port lets the final check show that Parse wrote nothing into settings
    // before it failed.
    settings.clientPort = 1234;
    std::string error;
    EXPECT_FALSE(CSettings::Parse(GetParam().text, "halvex.conf", settings, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(settings.clientPort, 1234);  // nothing taken from a bad file
}

INSTANTIATE_TEST_SUITE_P(Lines, BadSettingsTest, testing::ValuesIn(kBadSettings), test::CaseName());

TEST(SettingsTest, MissingFileGivesDefaults) {
    test::ScopedTempDir dir;
    CSettings settings;
    // Starting from 1 proves that the missing file reset the port to the default 9000 rather than
    // leaving the object as it was.
    settings.clientPort = 1;
    std::string error;
    ASSERT_TRUE(CSettings::LoadFile(dir.File("halvex.conf"), settings, error));
    EXPECT_EQ(settings.clientPort, 9000);
}

// A settings file that is there but cannot be read stops the start with its name instead
// of running on the defaults. (Permissions cannot be tested: the tests run as root.)
TEST(SettingsTest, DirectoryInPlaceOfTheFileIsAnErrorNamingIt) {
    test::ScopedTempDir dir;
    const std::string path = dir.File("halvex.conf");
    // The path exists but holds a directory, so it cannot be read as a settings file.
    std::filesystem::create_directory(path);
    CSettings settings;
    std::string error;
    EXPECT_FALSE(CSettings::LoadFile(path, settings, error));
    EXPECT_EQ(error, path + ": is not a file that can be read");
}

// The sample the package installs as /etc/halvex/halvex.conf names every key once, commented
// out at its default, so that an operator reads what each one is before changing it.
TEST(SettingsTest, SampleFileListsEveryKeyCommentedOutAtItsDefault) {
    // The sample is found through the packaging directory, relative to the fixtures directory that
    // the build defines.
    const std::string sample = test::ReadFile(HALVEX_FIXTURES_DIR "/../../packaging/halvex.conf");
    CSettings settings;
    std::string error;
    ASSERT_TRUE(CSettings::Parse(sample, "halvex.conf", settings, error)) << error;
    // Parsing the sample as shipped must leave every member at its default, so no key line in it
    // may be live.
    EXPECT_EQ(settings, CSettings{}) << "the sample sets a key";

    std::string uncommented;
    std::istringstream lines(sample);
    // A key line is '# ', a key made of lower-case letters, digits or underscores, then ' =' and
    // anything. Prose comment lines do not match this pattern.
    const std::regex keyLine(R"(# ([a-z0-9_]+) =.*)");
    std::map<std::string, int> seen;
    for (std::string line; std::getline(lines, line);) {
        std::smatch parts;
        if (!std::regex_match(line, parts, keyLine)) continue;
        ++seen[parts[1]];
        // substr(2) drops the '# ' prefix and gives the live line used in the second parse.
        uncommented += line.substr(2) + "\n";
    }
    // seen[key] inserts a zero for a key the sample lacks, so a missing key fails here with a
    // count of 0.
    for (const std::string& key : CSettings::KeyNames()) EXPECT_EQ(seen[key], 1) << key;
    // Equal sizes mean the sample names no key that KeyNames does not list.
    EXPECT_EQ(seen.size(), CSettings::KeyNames().size());

    // Once uncommented, every key line must parse.
    ASSERT_TRUE(CSettings::Parse(uncommented, "halvex.conf", settings, error)) << error;
    // The phrases and BDK components are unset by default; the sample shows the values used then.
    for (auto secret : {&CSettings::challengePhraseA, &CSettings::challengePhraseC, &CSettings::fieldPhraseD,
                        &CSettings::bdkComponent1, &CSettings::bdkComponent2}) {
        // Only the secrets are shown with values although they are unset by default; resetting
        // them lets the whole object equal the defaults.
        EXPECT_TRUE((settings.*secret).has_value());
        (settings.*secret).reset();
    }
    EXPECT_EQ(settings, CSettings{});
}

}  // namespace
}  // namespace halvex

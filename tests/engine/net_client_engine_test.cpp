// The Ruby HTTP client inside the real engine, against loopback fixture
// servers (plain and TLS with a certificate authority made for the test).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine_expect.h"
#include "engine_harness.h"
#include "fixture_process.h"

namespace {

// A CA and a server certificate for 127.0.0.1 signed by it.
bool make_tls_files(const std::string &dir)
{
    std::string cmd =
        "cd '" + dir + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=QuovantTestCA "
        ">/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 "
        ">/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

TEST(NetClientEngine, ProgressHashesFromTheGame)
{
    std::string dir = harness_make_dir("net_client");
    ASSERT_TRUE(make_tls_files(dir));
    fixture_process plain, tls;
    ASSERT_TRUE(fixture_start(&plain, {"/usr/bin/python3", fixture_script("http_fixture.py")}));
    ASSERT_TRUE(fixture_start(&tls, {"/usr/bin/python3", fixture_script("http_fixture.py"), dir + "/server.pem",
                                     dir + "/server.key"}));
    harness_write_file(dir + "/mygame/ports.txt", std::to_string(plain.port) + " " + std::to_string(tls.port));
    harness_options options;
    options.env["SSL_CERT_FILE"] = dir + "/ca.pem";
    harness_result r = harness_run(dir, options);
    fixture_stop(&plain);
    fixture_stop(&tls);
    ASSERT_TRUE(harness_exited_cleanly(r));
    std::vector<std::string> expected = {
        "fresh: {:complete=>false, :http_response_code=>0, :request_written=>0, :response_read=>0, "
        ":response_total=>0, :cancel=>false, :response_headers=>{}, :response_data=>\"\"}",
        "ftp: nil",
        "nul body: raised ArgumentError: string contains null byte",
        "header type: raised TypeError: Integer cannot be converted to String",
        "done: [true, 200, \"hello\", \"yes\"]",
        "tls: [200, \"hello\"]",
        "form: \"a=1&b=c%20d\"",
        "put: [3500, 3500, true]",
        // Cancelled before the headers arrived: nothing of the body reaches it.
        "cancel: [true, -1, \"\"]",
        "refused: [true, -1]",
        // The raising callback keeps receiving data; the exception does not
        // end the request.
        "raiser: [true, 200, 20000]",
        "head: [200, 5, \"\"]",
    };
    EXPECT_EQ(harness_split_lines(harness_read_file(dir + "/results.txt")), expected) << r.out << r.err;
    // Each raise is reported once, not swallowed.
    EXPECT_GE(harness_count_of(r.out + r.err, "data callback raised"), 1u) << r.out << r.err;
    harness_remove_dir(dir);
}

}  // namespace

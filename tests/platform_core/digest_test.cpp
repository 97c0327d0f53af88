/*
 * Checks the hash, Base64 and random-byte helpers against fixed expected texts and simple
 * properties. Hashes come as raw bytes or as hex text, Base64 in the standard and the URL
 * alphabet, and the decoders report failure through a flag together with an empty result.
 */
#include "platform/digest.h"

#include <gtest/gtest.h>

#include <set>

using namespace ombrix::platform;

// The longest input has 56 bytes; with the padding byte and the 8-byte length it no longer fits
// one 64-byte block, so a second block is hashed as well.
TEST(Digest, KnownVectors) {
  struct Case {
    QByteArray input;
    const char* sha1;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha1Hex(c.input), QString::fromLatin1(c.sha1)) << c.input.constData();
    EXPECT_EQ(sha256Hex(c.input), QString::fromLatin1(c.sha256)) << c.input.constData();
    EXPECT_EQ(sha1(c.input).size(), 20);
    EXPECT_EQ(sha256(c.input).size(), 32);
  }
}

TEST(Base64, EncodingsAndRoundTrips) {
  // The length is given explicitly because the data holds a zero byte, at which a plain C string
  // would end. The first three bytes split into the values 62, 63, 63, 62, the two characters in
  // which the alphabets differ.
  const QByteArray bytes("\xfb\xff\xfe\x00\x01", 5);
  EXPECT_EQ(base64Encode(bytes), QByteArray("+//+AAE="));
  EXPECT_EQ(base64UrlEncode(bytes, true), QByteArray("-__-AAE="));
  EXPECT_EQ(base64UrlEncode(bytes, false), QByteArray("-__-AAE"));
  EXPECT_EQ(base64Encode("foobar"), QByteArray("Zm9vYmFy"));
  EXPECT_EQ(base64Encode("fo"), QByteArray("Zm8="));

  bool ok = false;
  EXPECT_EQ(base64Decode("+//+AAE=", &ok), bytes);
  EXPECT_TRUE(ok);
  EXPECT_EQ(base64UrlDecode("-__-AAE", &ok), bytes);
  EXPECT_TRUE(ok);
  // The URL decoder takes the text with or without its padding.
  EXPECT_EQ(base64UrlDecode("-__-AAE=", &ok), bytes);
  EXPECT_TRUE(ok);
}

TEST(Base64, RejectsBadInput) {
  struct Case {
    QByteArray text;
    bool url;
  };
  const Case bad[] = {
      {"Zm9v!", false},  // not in the alphabet
      {"-__-", false},   // URL alphabet given to the standard decoder
      {"+//+", true},    // standard alphabet given to the URL decoder
      {"Zm9vY", false},  // impossible length
      {"Zm8===", false}, // too much padding
      {"Zg=", false},    // wrong amount of padding
  };
  for (const auto& c : bad) {
    // The flag starts as true, so the check passes only if the decoder clears it itself.
    bool ok = true;
    const QByteArray out = c.url ? base64UrlDecode(c.text, &ok) : base64Decode(c.text, &ok);
    EXPECT_FALSE(ok) << c.text.constData();
    // No partial result is handed out, even where the text begins with a valid group, as "Zm9v!"
    // does.
    EXPECT_TRUE(out.isEmpty()) << c.text.constData();
  }
}

TEST(RandomBytes, SizeAndVariety) {
  EXPECT_TRUE(randomBytes(0).isEmpty());
  std::set<QByteArray> seen;
  for (int i = 0; i < 16; ++i) {
    const QByteArray r = randomBytes(32);
    ASSERT_EQ(r.size(), 32);
    seen.insert(r);
  }
  // A repeat among 16 draws of 32 random bytes is practically impossible, so a smaller set means a
  // broken source.
  EXPECT_EQ(seen.size(), 16u);
}

// The file cipher behind ReRavuvorUdurer.dll, also used by kvmachine to lay out the encrypted
// configuration file. AES-256-GCM: a file is the magic "KVAE", a version byte, a 12-byte nonce,
// the ciphertext and the 16-byte tag, so a file of another origin or a tampered one never
// decrypts. The key lives in one file of the machine root that only its owner may read; it is
// made on first use and never leaves that file.
#pragma once

#include <string>

namespace aescrypt {

// <machine root>/keys/ReRavuvorUdurer.key
std::string KeyFilePath(const std::string& machineRoot);

// Reads the machine's key, making it (owner-only, random) when the machine has none yet. False
// when the file cannot be made or read, is not exactly a key, or others may read it.
bool LoadOrCreateKey(const std::string& machineRoot, std::string* key);

// Whole-buffer forms; Decrypt is false for anything that this cipher under this key did not make.
bool Encrypt(const std::string& key, const std::string& plain, std::string* sealed);
bool Decrypt(const std::string& key, const std::string& sealed, std::string* plain);

// Host-path forms. The target is written to a temporary sibling and renamed, so it is either
// whole or absent; nothing is written when the source cannot be read or does not decrypt.
bool EncryptFile(const std::string& key, const std::string& source, const std::string& target);
bool DecryptFile(const std::string& key, const std::string& source, const std::string& target);

}  // namespace aescrypt

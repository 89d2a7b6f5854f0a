#pragma once
// The player's consent to the library keeping and sending data about them.
//
// While consent is not granted the library records nothing: beacons are
// dropped where they are recorded, no identifier, counter, sticky value,
// cached document or outbox is written, the country is not looked up, and
// nothing waits in memory. The configuration is still fetched, without the
// device's identifier, so the game runs on the studio's settings.
//
// The choice is the player's and holds across runs: SetConsent stores it in
// the file "consent" of the data folder ("granted" or "withdrawn"). Until a
// choice is stored, the state is the game's setting
// (ZembralibSettings::consentGrantedByDefault).
//
// Withdrawing deletes everything the library keeps on this device (what
// DeleteLocalData does); a later grant starts over as a new installation,
// with a new device id. What was delivered before stays on the studio's
// server (the backend deletes an installation's rows on request).
namespace zembra {

// Whether the library may record, store and send. Any thread.
bool ConsentGranted();

// The state before the player chose; ZembralibSettings::Apply sets it from
// consentGrantedByDefault. Any thread.
void SetConsentDefault(bool granted);

// The player's choice, stored at once. Withdrawing (from granted or not)
// deletes the library's data on this device. Main thread, like the
// preference store it cleans.
void SetConsent(bool granted);

// Deletes everything the library keeps on this device: the telemetry outbox
// and what waits in memory for it, the device's identifiers, the run,
// session and record counters, the loss counts, the country, the sticky
// values and the cached settings document. The consent choice itself stays.
// While consent is granted recording goes on, as a new installation.
// Main thread.
void DeleteLocalData();

}  // namespace zembra

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "telephony/AccountGateway.h"

// The telephony command interface: the only way the rest of the program reaches the
// phone client. The client lives on the phone worker thread between PhoneStart and
// PhoneStop; commands marked "waits" first wait (without limit) until the worker has
// loaded the engine or given up, and every command that finds no client answers with
// a fixed result instead of failing. Any thread unless said otherwise.
namespace vocari {

// The account secret the messenger hands over as four numbers: their 16 bytes, most
// significant first, up to the first zero byte.
std::string accountSecretText(uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4);

// UI thread. Starts the worker, which loads the engine, logs in and registers; returns
// at once. Does nothing while a worker is running.
void PhoneStart(int userNumber, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4);
// Start-up starts telephony before its window exists. The engine, which the login needs
// only once its first wait is over, is then loaded after PhoneWindowDrawn (at the latest
// a quarter second into that wait): loaded beside the window's first paint, it holds
// that paint up on a busy machine. Before PhoneStart; holds for the next worker only.
void PhoneLoadEngineAfterWindow();
// The main window has been drawn for the first time. Any thread.
void PhoneWindowDrawn();
// UI thread. Tells the worker to stop, closes the web-service window and waits for the
// worker, which unregisters first when registered.
void PhoneStop();
// Instance listener thread. Switches to another user; the whole login runs on the
// caller's thread.
void PhoneRelogin(int userNumber, uint32_t k1, uint32_t k2, uint32_t k3, uint32_t k4);

// The messenger number as decimal text, as last given to PhoneStart or PhoneRelogin.
std::string PhoneUserNumber();

// The worker's copy of the registration state (0 None, 1 Pending, 2 Registered,
// 3 Failed). Does not wait.
int PhoneGetRegistrationState();
// Called each time the copy above changes, on the thread that changed it (the worker,
// or the instance listener in a re-login), so a page can show a new state at once
// rather than at its next poll. It must only hand the news over (post it to its own
// thread) and return. One listener; an empty one removes it, and once this returns the
// old one is not running and will not be called.
void PhoneSetRegistrationListener(std::function<void()> listener);
// Does not wait. True once the worker has loaded the engine or given up, that is when
// the commands that wait would answer at once; also before the first PhoneStart.
bool PhoneIsReady();
// Waits. The oldest unread call state while registered, else 5 (NotRegistered).
int PhoneGetCallState();
// Waits. The balance text while registered, else "".
std::string PhoneGetBalance();
// Do not wait. Why the last call ended, as the engine's cause (Q.850; 0 when none was
// given), read when the call state says Ended; 0 without a client.
int PhoneGetCallEndCause();
// Milliseconds since the peer of the call under way was last heard from; -1 without a
// call or a client.
int PhoneGetCallSilence();
// Does not wait; nothing without a client. The network came back or changed, or the
// system resumed from sleep: the engine registers again at once.
void PhoneNetworkChanged();
// Do not wait. Whether the call under way has no sound device left (it goes on
// silent); false between calls or without a client.
bool PhoneHasNoAudioDevice();
// Do not wait; false without a client. PhoneDial is false too when the engine refused
// the call (it never started).
bool PhoneDial(const std::string& number);
bool PhoneSendDtmf(const std::string& keys);
bool PhoneHangUp();
// Wait; do nothing without a client.
void PhoneSetSilenceThreshold(bool on);
void PhoneSetCodec(int index);
void PhoneSetFilters(int mask);
void PhoneSetInputDevice(const std::string& name);
void PhoneSetOutputDevice(const std::string& name);
void PhoneSetInputLevel(double percent);
void PhoneSetOutputLevel(double percent);
// Wait; "" without a client.
std::string PhoneGetInputDevices();
std::string PhoneGetOutputDevices();
// Wait; -1 without a client.
int PhoneGetInputLevel();
int PhoneGetOutputLevel();
// Does not wait. The main window is gone: a later registration no longer needs a
// fresh balance.
void PhoneDetachUi();
// Wait; "" without a client.
std::string PhoneGetServiceUrl();
std::string PhoneMakeAuthToken(const std::string& command);

// The web-service window, which the user interface provides. Without hooks the
// commands do nothing. UI thread.
struct WebServiceHooks {
    std::function<void(const std::string& command)> open;  // create on first use, navigate, show
    std::function<void()> close;                           // minimise, destroy, forget
};
void setWebServiceHooks(WebServiceHooks hooks);
void OpenWebService(const std::string& command);
void CloseWebService();

// Tests only: how the worker makes the client's account link (null restores the real
// one). Takes effect at the next PhoneStart.
void setAccountGatewayFactory(std::function<std::unique_ptr<AccountGateway>()> factory);

}  // namespace vocari

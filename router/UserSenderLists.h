// UserSenderLists - the recipient's own black and white lists applied to a message.
//
// ApplyUserSenderLists colours the sender (the note's RavelinFrom) by the whole address first, then by the domain
// after its first "@"; without lists or without RavelinFrom the colour is none. Errors of reading the note pass to
// the caller.
#pragma once

class NsfNote;
class ScanResult;
class UserProfile;

void ApplyUserSenderLists(ScanResult &scanResult, NsfNote &note, const UserProfile &profile);

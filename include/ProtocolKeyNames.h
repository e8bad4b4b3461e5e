// Protocol key names: package names, message tags and parameter keys of the device-manager
// protocol. No operation of the library reads them; they are kept so that every module that
// speaks the protocol spells its keys the same way.
//
// Each constant has internal linkage, so every source file that includes this header holds its
// own copy, constructed during that file's static initialisation in the order written here.
// Immutable after construction; safe to read from any thread once the library is loaded.
#pragma once

#include <string>

namespace DM {

// Package names.
static const std::string DM_PKG_NAME = "com.orvane.devicemanager";
static const std::string DM_PKG_NAME_RESIDENT = "com.orvane.devicemanager.resident";
static const std::string DM_PKG_NAME_DYNAMIC = "com.orvane.devicemanager.dynamic";

// Camel-case keys.
static const std::string TAG_TRUST_CYCLE = "trustCycle";
static const std::string TAG_TARGET_PKG_NAME = "targetPkgName";
static const std::string TAG_HOST_PKG_NAME = "hostPackageName";

// Upper-case message tags.
static const std::string TAG_REQUESTER = "REQUESTER";
static const std::string TAG_TOKEN = "TOKEN";
static const std::string TAG_HOST = "HOST";
static const std::string TAG_TARGET = "TARGET";
static const std::string TAG_VISIBILITY = "VISIBILITY";
static const std::string TAG_GROUPIDS = "GROUPIDLIST";
static const std::string TAG_REPLY = "REPLY";
static const std::string TAG_NET_ID = "NETID";
static const std::string TAG_GROUP_ID = "GROUPID";
static const std::string TAG_GROUP_NAME = "GROUPNAME";
static const std::string TAG_REQUEST_ID = "REQUESTID";
static const std::string TAG_DEVICE_ID = "DEVICEID";
static const std::string TAG_DEVICE_TYPE = "DEVICETYPE";
static const std::string TAG_APP_NAME = "APPNAME";
static const std::string TAG_APP_DESCRIPTION = "APPDESC";
static const std::string TAG_APP_ICON = "APPICON";
static const std::string TAG_APP_THUMBNAIL = "APPTHUM";
static const std::string TAG_INDEX = "INDEX";
static const std::string TAG_SLICE_NUM = "SLICE";
static const std::string TAG_THUMBNAIL_SIZE = "THUMSIZE";
static const std::string TAG_AUTH_TYPE = "AUTHTYPE";
static const std::string TAG_BUSINESS = "BUSINESS";
static const std::string TAG_MSG_CODEC = "DM_MSG_CODEC";
static const std::string TAG_MSG_TYPE = "MSG_TYPE";
static const std::string TAG_ITF_VER = "ITF_VER";
static const std::string TAG_FEATURE_VER = "TAG_FEATURE_VER";
static const std::string TAG_MIN_REQ_ITF_VER = "TAG_MIN_REQ_ITF_VER";

// Version texts, one per version tag above; the interface and the minimum interface version
// happen to share the text "1.0" but are distinct constants.
static const std::string DM_ITF_VER = "1.0";
static const std::string DM_FEATURE_VER = "1.2";
static const std::string DM_MIN_REQ_ITF_VER = "1.0";

// Upper-case status and connection tags.
static const std::string TAG_TRUST_STATUS = "TRUSTSTATUS";
static const std::string TAG_WIFI_PORT = "WIFI_PORT";
static const std::string TAG_WIFI_IP = "WIFI_IP";
static const std::string TAG_REQUEST_AUTH_ADD_ID = "REQUEST_AUTH_ADD_ID";
static const std::string TAG_INVITE_AUTH_ADD_ID = "INVITE_AUTH_ADD_ID";

// Camel-case parameter keys of the pairing dialogs.
static const std::string PARAM_KEY_DEVICE_NAME = "deviceName";
static const std::string PARAM_KEY_DISPLAY_TIME = "displayTime";
static const std::string PARAM_KEY_QR_BITMAP = "qrBitMap";
static const std::string PARAM_KEY_PIN_CODE = "pinCode";
static const std::string PARAM_KEY_START_ACTIVITY_TYPE = "startActivityType";
static const std::string PARAM_KEY_AUTH_TYPE = "authType";
static const std::string PARAM_KEY_CHANNEL_ID = "channelId";
static const std::string PARAM_KEY_TOKEN = "token";
static const std::string PARAM_KEY_PIN_TOKEN = "pinToken";
static const std::string PARAM_KEY_APP_NAME = "appName";
static const std::string PARAM_KEY_APP_DESCRIPTION = "appDescription";
static const std::string PARAM_KEY_APP_ICON = "appIcon";
static const std::string PARAM_KEY_APP_THUMBNAIL = "appThumbnail";
static const std::string PARAM_KEY_CANCEL_DISPLAY = "cancelPinCodeDisplay";
static const std::string PARAM_KEY_CANCEL_FLAG = "extraCancelFlag";
static const std::string PARAM_KEY_BUSINESS = "business";
static const std::string PARAM_KEY_DISPLAY_OWNER = "displayOwner";
static const std::string PARAM_KEY_BT_MAC = "btmac";

// Upper-case Bluetooth tag.
static const std::string TAG_BR_MAC = "BR_MAC";

}  // namespace DM

// VLMAdViewController: the points where the creative's sensor feeds (tilt, shake, heading,
// location) follow the ad's lifecycle. The feeds themselves come with the sensor feeder; until
// then these points only note, once each, that nothing is fed.

#include "lib/core/VLMLogger.h"
#include "lib/display/VLMAdViewController.h"

void VLMAdViewController::sensorFeederDidRotate() {
    static bool noted = false;
    if (noted) return;
    noted = true;
    VLM_LOG_DEBUG("Sensor feeds are not available yet: no orientation update sent");
}

void VLMAdViewController::sensorFeederInitializeEventRegistration() {
    static bool noted = false;
    if (noted) return;
    noted = true;
    VLM_LOG_DEBUG("Sensor feeds are not available yet: no event registration");
}

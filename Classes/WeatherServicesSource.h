#pragma once

// Connects the faces' weather and location needs to the app's location and
// weather services. Called once by the process entry; tests install fakes.
void installWeatherServicesSource();

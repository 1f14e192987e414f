/*
 * Declares a(), which b.cpp calls; it includes no other header.
 */
#pragma once

int a();

#pragma once
// Placeholder: the secret store on the desktop's Secret Service.
